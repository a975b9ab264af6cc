// Child program for the child-pipe tests.
//   args     prints its argument vector, one element a line, then "END"
//   ignint   ignores SIGINT, prints "ready" and waits to be killed
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "ignint") == 0) {
        signal(SIGINT, SIG_IGN);
        printf("ready\n");
        fflush(stdout);
        for (;;)
            pause();
    }
    for (int i = 0; i < argc; i++)
        printf("%s\n", argv[i]);
    printf("END\n");
    return 0;
}
