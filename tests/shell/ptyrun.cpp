/*
 * ptyrun --
 *
 *	Runs a program on a pseudo-terminal so that it sees a terminal on its
 *	standard input and output, as an interactive user would give it.
 *
 *	    ptyrun OUTFILE ERRFILE PROGRAM ?ARG ...? < INPUT
 *
 *	INPUT is typed into the terminal followed by an end-of-file character;
 *	what the program writes to the terminal goes to OUTFILE (with the
 *	terminal's echo and output translation turned off), its standard
 *	error to ERRFILE. The exit status is the program's.
 */

#include <fcntl.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <string>

int
main(int argc, char **argv)
{
    if (argc < 4) {
	fprintf(stderr, "usage: ptyrun OUTFILE ERRFILE PROGRAM ?ARG ...?\n");
	return 2;
    }
    std::string input;
    char buf[4096];
    ssize_t n;
    while ((n = read(0, buf, sizeof(buf))) > 0) {
	input.append(buf, (size_t) n);
    }

    struct termios tio;
    int master, slave;
    if (openpty(&master, &slave, NULL, NULL, NULL) < 0) {
	perror("openpty");
	return 2;
    }
    tcgetattr(slave, &tio);
    tio.c_lflag &= ~(tcflag_t) (ECHO | ECHOE | ECHOK | ECHONL);
    tio.c_oflag &= ~(tcflag_t) OPOST;
    tcsetattr(slave, TCSANOW, &tio);

    pid_t pid = fork();
    if (pid == 0) {
	close(master);
	int errFd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
	login_tty(slave);
	dup2(errFd, 2);
	close(errFd);
	execv(argv[3], argv + 3);
	_exit(127);
    }
    close(slave);

    /* Type the input, then end-of-file at the start of a line. */
    if (!input.empty() && input.back() != '\n') {
	input += '\n';
    }
    input += (char) tio.c_cc[VEOF];
    if (write(master, input.data(), input.size()) < 0) {
	perror("write");
    }

    FILE *out = fopen(argv[1], "wb");
    while ((n = read(master, buf, sizeof(buf))) > 0) {
	fwrite(buf, 1, (size_t) n, out);
    }
    fclose(out);
    int status;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
