// A launcher may start the program with a standard descriptor closed. The
// first descriptors the sound and window libraries open (a socket, the main
// loop's wake-up pipe) would then be numbered 0, 1 or 2, and the prompt and
// any library message would be written into them.
#include "app/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

void open_missing_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Lands on `fd` itself, the lowest free number: every lower one is
        // open by now. Without /dev/null (a bare chroot) it stays closed.
        open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    }
}
