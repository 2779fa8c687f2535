/*
 * kivUnixInit.cpp --
 *
 *	Process-level platform set-up on Unix: the standard descriptors, the
 *	broken-pipe signal and the locale; and the discovery of the
 *	executable's own path through PATH.
 */

#include "kivInt.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

/*
 * The executable's path. Interim: a process-wide string under a mutex until
 * the process-global value with per-thread caches and encoding tracking
 * arrives with the rest of the start-up code.
 */

static Kiv_Mutex executableMutex = NULL;
static std::string executableName;

/*
 *----------------------------------------------------------------------
 *
 * KivpInitPlatform --
 *
 *	Fills any closed standard descriptor with /dev/null so that nothing
 *	else takes its number, ignores SIGPIPE, and takes the character
 *	classification from the environment while keeping number conversion
 *	independent of the user's locale.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
KivpInitPlatform(void)
{
    static const int modes[3] = {O_RDONLY, O_WRONLY, O_WRONLY};

    for (int fd = 0; fd < 3; fd++) {
	if (lseek(fd, 0, SEEK_CUR) == -1 && errno == EBADF) {
	    open("/dev/null", modes[fd]);
	}
    }
    signal(SIGPIPE, SIG_IGN);
    setlocale(LC_CTYPE, "");
    setlocale(LC_NUMERIC, "C");
}

/*
 * Is the candidate a regular file that the process may execute?
 */

static bool
IsExecutableFile(const std::string &path)
{
    struct stat info;

    return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &info) == 0
	    && S_ISREG(info.st_mode);
}

/*
 * Searches PATH for a bare program name; returns the empty string when no
 * element holds it.
 */

static std::string
SearchPath(const char *name)
{
    const char *path = getenv("PATH");

    if (path == NULL) {
	path = ":/bin:/usr/bin";
    } else if (*path == '\0') {
	path = "./";
    }
    const char *p = path;
    while (true) {
	while (*p == ' ' || *p == '\t') {
	    p++;
	}
	const char *end = strchr(p, ':');
	if (end == NULL) {
	    end = p + strlen(p);
	}
	std::string candidate(p, (size_t) (end - p));
	if (!candidate.empty() && candidate.back() != '/') {
	    candidate += '/';
	}
	candidate += name;
	if (IsExecutableFile(candidate)) {
	    return candidate;
	}
	if (*end == '\0') {
	    return std::string();
	}
	p = end + 1;
	if (*p == '\0') {
	    /* A trailing ":" means one more try in the current directory. */
	    candidate = std::string("./") + name;
	    return IsExecutableFile(candidate) ? candidate : std::string();
	}
    }
}

/*
 *----------------------------------------------------------------------
 *
 * KivpFindExecutable --
 *
 *	Computes the executable's path from the first argument string and
 *	stores it. A relative result is made absolute with the working
 *	directory, but not otherwise normalised.
 *
 *----------------------------------------------------------------------
 */

extern "C" void
KivpFindExecutable(const char *argv0)
{
    if (argv0 == NULL) {
	return;
    }
    std::string name = strchr(argv0, '/') ? std::string(argv0)
	    : SearchPath(argv0);
    if (!name.empty() && name[0] != '/') {
	if (name.compare(0, 2, "./") == 0) {
	    name.erase(0, 2);
	}
	char *cwd = getcwd(NULL, 0);
	if (cwd != NULL) {
	    std::string dir(cwd);
	    free(cwd);
	    if (dir.empty() || dir.back() != '/') {
		dir += '/';
	    }
	    name = dir + name;
	}
    }
    Kiv_MutexLock(&executableMutex);
    executableName = name;
    Kiv_MutexUnlock(&executableMutex);
}

extern "C" const char *
Kiv_GetNameOfExecutable(void)
{
    Kiv_MutexLock(&executableMutex);
    const char *result = executableName.empty() ? NULL
	    : executableName.c_str();
    Kiv_MutexUnlock(&executableMutex);
    return result;
}
