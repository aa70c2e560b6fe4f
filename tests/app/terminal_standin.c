/* Stands in for the serial terminal in window tests: it takes the terminal's arguments and
 * waits until it is ended, as the real one does while its window is open. */
#include <unistd.h>

int main(void)
{
    for (;;)
        pause();
}
