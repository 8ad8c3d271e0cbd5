// Preloaded into the recorder: every flush to the disk fails as a disk that
// lost the data would have it, with EIO.

#include <cerrno>

extern "C" {

int fsync(int /*fd*/)
{
    errno = EIO;
    return -1;
}

int fdatasync(int /*fd*/)
{
    errno = EIO;
    return -1;
}

}  // extern "C"
