#pragma once
// `tovrin call --json`: one JSON request per line in, one JSON response per line out, in
// request order. Requests are sent as they are read, without waiting for earlier
// replies; replies are matched by transaction id and printed in order, each line
// flushed as soon as it and every line before it are ready.
#include <string>

#include "cli/args.h"
#include "cli/transport.h"
#include "formats/json/json_codec.h"
#include "scripting/command.h"

namespace tovrin::cli {

// The event of a request; nothing with *error (an unknown command or argument, a
// property path that names nothing).
std::optional<Event> RequestToEvent(json::Request req, Status* error);

// The response line of a reply, without its newline: with the request's id (JSON text;
// empty: none) as its first member, and with names, keyword entries by dictionary name.
std::string ResponseJson(const Reply& r, const std::string& id = "", bool names = false);

// The same response, and its newline, written to fd in blocks as it is made: what a long
// list or text answer takes instead of one string of its whole JSON. False when fd fails.
bool WriteResponse(const Reply& r, const std::string& id, bool names, int fd);

// Serves requests from in_fd until its end; answers are written to out_fd. Returns the
// exit status: 0, or kExitUnreachable when the backend is lost (every request still
// waiting then gets an error response).
int RunCallJson(Backend& backend, const ClientOptions& options, const std::string& cwd, int in_fd,
                int out_fd);

}  // namespace tovrin::cli
