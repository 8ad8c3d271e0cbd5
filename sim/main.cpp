// The program: three bodies under gravity, animated in a window until a key
// is pressed in the terminal or in the window.

#include "draw/tekenplaneet.h"
#include "platform/graph.h"
#include "platform/io.h"
#include "platform/lib.h"
#include "sim/planeten.h"

int main()
{
    IO::WrLn();
    Initialisatie();
    if (!Graph::Init(1, 1, 600, 600)) {
        IO::WrStr("Sorry, graphics doesn't work");
        IO::WrLn();
        return 0;
    }
    IO::WrStr("Press any key to finish the program");
    for (;;) {
        Lib::Delay(50);
        Graph::ClearScreen(0);
        for (int i = 1; i <= aantalPlaneten; ++i) {
            Stap(i);
            TekenPlaneet(planeten[i], false);
        }
        if (IO::KeyPressed()) {
            break;
        }
    }
    IO::RdKey();
    IO::WrLn();
    return 0;
}
