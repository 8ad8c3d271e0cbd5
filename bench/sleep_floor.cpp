// Floor for the whole-process measurement: a loop that only sleeps 50 ms.

#include <ctime>

int main()
{
    for (;;) {
        const timespec span{0, 50L * 1000 * 1000};
        nanosleep(&span, nullptr);
    }
}
