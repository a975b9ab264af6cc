// The server's one select loop.
#pragma once

[[noreturn]] void IOMUX_main();

// A descriptor opened while the loop runs (an accepted connection) may reuse
// the number of one closed since the last pass: announce it before it joins
// the sets, so that the loop watches the new one.
void IOMUX_fd_opened(int fd);

// A descriptor the loop watched is closed: forget its watch, so that a file
// that takes the number in the same pass is not treated as a watched one.
void IOMUX_fd_closed(int fd);
