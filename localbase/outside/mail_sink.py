#!/usr/bin/python3
# The local mail stand-in's outgoing side: the SMTP server that Dovecot's submission service
# relays to. It delivers nothing onwards: every accepted message lands in one Maildir, with a
# "Return-Path" and one "Delivered-To" per envelope recipient in front, as a delivering server
# writes them, so a test can read what was sent and to whom.
#   mail_sink.py PORT MAILDIR PIDFILE
# A recipient whose local part starts with "refuse" is refused with 550 (the failure path).
import asyncio
import os
import signal
import sys
import time

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, maildir):
        self.maildir = maildir
        self.count = 0
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(maildir, sub), exist_ok=True)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.split("@", 1)[0].lower().startswith("refuse"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = "%d.%06d.%d.sink" % (time.time_ns(), self.count, os.getpid())
        head = "Return-Path: <%s>\r\n" % envelope.mail_from
        head += "".join("Delivered-To: %s\r\n" % r for r in envelope.rcpt_tos)
        tmp = os.path.join(self.maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(head.encode("utf-8") + envelope.original_content)
        os.rename(tmp, os.path.join(self.maildir, "new", name))
        return "250 OK: queued as %s" % name


def main():
    port, maildir, pidfile = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    # Big enough for the program's 20 MB attachments after base64.
    controller = Controller(Sink(maildir), hostname="127.0.0.1", port=port, data_size_limit=64 * 1024 * 1024,
                            decode_data=False)
    controller.start()
    with open(pidfile + ".new", "w") as f:
        f.write(str(os.getpid()))
    os.rename(pidfile + ".new", pidfile)
    loop = asyncio.new_event_loop()
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    loop.run_until_complete(stop.wait())
    controller.stop()
    os.unlink(pidfile)


if __name__ == "__main__":
    main()
