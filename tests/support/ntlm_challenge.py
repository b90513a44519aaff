"""A squid NTLM helper that sends a well-formed challenge and takes any
answer: for clients (Samba's ntlm_auth, and so Wine's NTLM) that refuse the
challenge of squid's ntlm_fake_auth, whose target name offset is off.

Speaks squid's helper protocol on standard input and output: "YR <type 1>"
is answered with "TT <type 2>", "KK <type 3>" with "AF DOMAIN\\user" (the
names the client sent), anything else with "BH". Nothing is checked: the
proxy admits whoever completes the exchange."""

import base64
import os
import struct
import sys

NEGOTIATE_UNICODE = 0x00000001
REQUEST_TARGET = 0x00000004
NEGOTIATE_NTLM = 0x00000200
ALWAYS_SIGN = 0x00008000
TARGET_TYPE_DOMAIN = 0x00010000
EXTENDED_SESSION_SECURITY = 0x00080000
TARGET_INFO = 0x00800000
NEGOTIATE_128 = 0x20000000
NEGOTIATE_56 = 0x80000000

DOMAIN = "OSTRELAY".encode("utf-16-le")
SERVER = "PROXY".encode("utf-16-le")


def challenge():
    flags = (NEGOTIATE_UNICODE | REQUEST_TARGET | NEGOTIATE_NTLM | ALWAYS_SIGN |
             TARGET_TYPE_DOMAIN | EXTENDED_SESSION_SECURITY | TARGET_INFO | NEGOTIATE_128 |
             NEGOTIATE_56)
    info = (struct.pack("<HH", 2, len(DOMAIN)) + DOMAIN +
            struct.pack("<HH", 1, len(SERVER)) + SERVER + struct.pack("<HH", 0, 0))
    header = 48  # up to and with the target info buffer; no version field
    name_offset = header
    info_offset = name_offset + len(DOMAIN)
    message = (b"NTLMSSP\0" + struct.pack("<I", 2) +
               struct.pack("<HHI", len(DOMAIN), len(DOMAIN), name_offset) +
               struct.pack("<I", flags) + os.urandom(8) + b"\0" * 8 +
               struct.pack("<HHI", len(info), len(info), info_offset))
    assert len(message) == header
    return message + DOMAIN + info


def names(message):
    def field(at, unicode):
        length, _, offset = struct.unpack_from("<HHI", message, at)
        raw = message[offset:offset + length]
        return raw.decode("utf-16-le" if unicode else "latin-1", "replace")
    flags = struct.unpack_from("<I", message, 60)[0] if len(message) >= 64 else 0
    unicode = bool(flags & NEGOTIATE_UNICODE)
    return field(28, unicode), field(36, unicode)


def main():
    for line in sys.stdin:
        words = line.split()
        try:
            if words[0] == "YR":
                reply = "TT " + base64.b64encode(challenge()).decode()
            elif words[0] == "KK":
                domain, user = names(base64.b64decode(words[1]))
                reply = "AF %s\\%s" % (domain, user) if user else "NA no user"
            else:
                reply = "BH unexpected request"
        except (IndexError, ValueError, struct.error):
            reply = "BH unreadable message"
        sys.stdout.write(reply + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
