/* Stands in for a library that a data folder could hold: if a program loads
   it, it leaves a mark in the current folder and ends the program. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void planted(void) {
    int fd = open("planted-library-ran", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
    _exit(77);
}
