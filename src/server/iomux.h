// The server's one select loop.
#pragma once

[[noreturn]] void IOMUX_main();
