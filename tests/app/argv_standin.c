/* Stands in for a program the window starts (external editor, user button, desktop opener): it
 * writes its arguments, argv[0] included, each ended by a NUL byte, into the file named by
 * ARGV_STANDIN_OUT, so a test sees exactly what arrived and how it was split. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    const char *out = getenv("ARGV_STANDIN_OUT");
    if (!out)
        return 2;
    char tmp[4096];
    if (strlen(out) + 5 >= sizeof tmp)
        return 2;
    strcpy(tmp, out);
    strcat(tmp, ".tmp");
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return 1;
    for (int i = 0; i < argc; ++i) {
        size_t n = strlen(argv[i]) + 1;
        if (write(fd, argv[i], n) != (ssize_t)n)
            return 1;
    }
    close(fd);
    /* Renamed into place, so the test never reads half a file. */
    return rename(tmp, out) == 0 ? 0 : 1;
}
