#pragma once

#include "localbase/backend_context.h"

namespace localbase {

// The backend function "migadu": creates a mailbox on the team mail host. The stand-in's mail
// host is the local mail stand-in, whose users are one passwd-file each in "mail/users_dir"; a
// new mailbox gets a file there with a salted hash of its password.
//
// Request {"localPart", "password", "name", "domain"}; answers {"ok": true, "email"} or
// {"error": <text>} (401 not signed in, 400 bad input, 403 not a team member or another domain);
// an address that exists is the mail host's refusal, passed on as data with status 200:
// {"error": "migadu_error", "status": 409}. The server checks
// everything itself: the caller is signed in and a member of a team, the domain is the
// configured team mail domain, the local part is 1 to 64 of a-z, 0-9, "." and "-", and the
// password has at least 8 characters.
class MailProvision {
public:
    explicit MailProvision(BackendContext &ctx) : ctx_(ctx) {}
    HttpReply handle(const HttpRequest &req, const Caller &caller);

private:
    BackendContext &ctx_;
};

}  // namespace localbase
