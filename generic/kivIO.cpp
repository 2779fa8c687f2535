/*
 * kivIO.cpp --
 *
 *	Channels.
 *
 *	Interim: the three standard channels over their file descriptors with
 *	a simple output buffer and line reader, as much as the shell needs.
 *	The buffered channel layer with drivers, translation and encodings
 *	replaces this unit.
 */

#include "kivInt.h"

#include <errno.h>
#include <unistd.h>

#include <string>

/*
 * Kiv_Channel_ --
 *
 *	Interim standard channel.
 */

struct Kiv_Channel_ {
    int fd;				/* The descriptor. */
    bool buffered;			/* Output waits for Kiv_Flush. */
    bool eof;				/* End of input was seen. */
    std::string in;			/* Bytes read but not consumed. */
    std::string out;			/* Bytes written but not flushed. */
};

static Kiv_Channel_ stdChannels[3] = {
    {0, false, false, {}, {}},
    {1, true, false, {}, {}},
    {2, false, false, {}, {}},
};
static int flushRegistered = 0;

static void
FlushAtExit(ClientData)
{
    Kiv_Flush(&stdChannels[1]);
}

extern "C" Kiv_Channel
Kiv_GetStdChannel(int type)
{
    if (!flushRegistered) {
	flushRegistered = 1;
	Kiv_CreateExitHandler(FlushAtExit, NULL);
    }
    switch (type) {
    case KIV_STDIN:
	return &stdChannels[0];
    case KIV_STDOUT:
	return &stdChannels[1];
    case KIV_STDERR:
	return &stdChannels[2];
    }
    return NULL;
}

/*
 * Writes the internal form out: the two-byte encoded NUL becomes a zero
 * byte again.
 */

extern "C" int
Kiv_WriteChars(Kiv_Channel chan, const char *src, int srcLen)
{
    if (srcLen < 0) {
	srcLen = (int) strlen(src);
    }
    for (int i = 0; i < srcLen; i++) {
	if ((unsigned char) src[i] == 0xC0 && i + 1 < srcLen
		&& (unsigned char) src[i + 1] == 0x80) {
	    chan->out += '\0';
	    i++;
	} else {
	    chan->out += src[i];
	}
    }
    if (!chan->buffered || chan->out.size() >= 4096) {
	return Kiv_Flush(chan) == KIV_OK ? srcLen : -1;
    }
    return srcLen;
}

extern "C" int
Kiv_WriteObj(Kiv_Channel chan, Kiv_Obj *objPtr)
{
    int length;
    const char *bytes = Kiv_GetStringFromObj(objPtr, &length);

    return Kiv_WriteChars(chan, bytes, length);
}

extern "C" int
Kiv_Flush(Kiv_Channel chan)
{
    size_t done = 0;

    while (done < chan->out.size()) {
	ssize_t n = write(chan->fd, chan->out.data() + done,
		chan->out.size() - done);
	if (n < 0) {
	    if (errno == EINTR) {
		continue;
	    }
	    chan->out.clear();
	    return KIV_ERROR;
	}
	done += (size_t) n;
    }
    chan->out.clear();
    return KIV_OK;
}

/*
 * Appends one line, without its line ending, to the value; returns the
 * number of bytes appended, or -1 at end of input with nothing read. A NUL
 * byte read is stored in the internal two-byte form.
 */

extern "C" int
Kiv_GetsObj(Kiv_Channel chan, Kiv_Obj *objPtr)
{
    Kiv_Flush(&stdChannels[1]);
    while (true) {
	size_t nl = chan->in.find('\n');
	if (nl != std::string::npos || (chan->eof && !chan->in.empty())) {
	    size_t len = nl == std::string::npos ? chan->in.size() : nl;
	    std::string line;
	    for (size_t i = 0; i < len; i++) {
		if (chan->in[i] == '\0') {
		    line += "\xC0\x80";
		} else {
		    line += chan->in[i];
		}
	    }
	    chan->in.erase(0, nl == std::string::npos ? len : nl + 1);
	    Kiv_AppendToObj(objPtr, line.data(), (int) line.size());
	    return (int) line.size();
	}
	if (chan->eof) {
	    return -1;
	}
	char buf[4096];
	ssize_t n = read(chan->fd, buf, sizeof(buf));
	if (n < 0 && errno == EINTR) {
	    continue;
	}
	if (n <= 0) {
	    chan->eof = true;
	} else {
	    chan->in.append(buf, (size_t) n);
	}
    }
}

extern "C" int
Kiv_InputBlocked(Kiv_Channel)
{
    return 0;
}

extern "C" int
Kiv_Eof(Kiv_Channel chan)
{
    return chan->eof && chan->in.empty();
}

/*
 * Interim: channel events arrive with the event loop; until then no handler
 * is ever called.
 */

extern "C" void
Kiv_CreateChannelHandler(Kiv_Channel, int, Kiv_ChannelProc *, ClientData)
{
}

extern "C" void
Kiv_DeleteChannelHandler(Kiv_Channel, Kiv_ChannelProc *, ClientData)
{
}
