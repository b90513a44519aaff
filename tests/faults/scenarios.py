"""The end-to-end scenarios, as tables. Each row is a Scenario (faultkit):
a name, a setup that arranges the World, the outcome, and optional further
checks. Every row run through faultkit.run_scenario is also swept for
credentials, so a new row is all a new case needs.

Patterns: {job} is the job creation address, {job_base} the job service's
base address, {storage} the storage address (never with its query string).
"""

import gzip
import os
import re

from support.messages import job_reply, reply
from support.server import CloseMidBody, HangUp, Reset, Silent, Trickle, free_port

from faultkit import (CONTENT, PROXY_PASSWORD, PROXY_USER, SHORT_STALL, SUCCEEDS, WRONG_PASSWORD,
                      Fails, Scenario)

# Causes as libcurl on OpenSSL words them.
RESET = r"Recv failure: Connection reset by peer"
EMPTY = r"Empty reply from server"
# A connection closed while the request body is on its way: the send or the
# receive fails, or nothing comes back, depending on how much was in flight.
CUT = r"(Send failure: (Broken pipe|Connection reset by peer)|%s|%s)" % (RESET, EMPTY)
SELF_SIGNED = r"SSL certificate problem: self[- ]signed certificate"
MISNAMED = r"SSL: no alternative certificate subject name matches target host name '127\.0\.0\.1'"
STALLED = r"no data sent or received for " + SHORT_STALL
BIG = 8 << 20  # bytes: more than the socket buffers hold, so that a cut lands mid-send


def job(*steps):
    """The job service plays these steps."""
    def setup(world):
        world.job.script = list(steps)
    return setup


def storage(*steps):
    """The job succeeds; the storage service plays these steps."""
    def setup(world):
        world.storage.script = list(steps)
    return setup


def both(*setups):
    def setup(world):
        for one in setups:
            one(world)
    return setup


def big_input(world):
    world.content = os.urandom(BIG)


def big_metadata(world):
    world.metadata = os.urandom(BIG)


def sent(count, server="storage"):
    """Check: the server received exactly count requests (none sent twice)."""
    def check(world, run, test):
        test.assertEqual(len(getattr(world, server).requests), count,
                         getattr(world, server).requests)
    return check


JOB_FAULTS = [
    Scenario("reset before the status line", job(Reset()), Fails("job", 'Post "{job}": ' + RESET),
             sent(1, "job")),
    Scenario("closed without a reply", job(HangUp()), Fails("job", 'Post "{job}": ' + EMPTY),
             sent(1, "job")),
    # The follow-up goes on the connection of the first request: libcurl
    # would send the POST again on a new one, unasked (a second job).
    Scenario("closed without a reply after a redirect",
             job(reply(307, "", [("Location", "/v2/create")]), HangUp()),
             Fails("job", 'Post "{job_base}/v2/create": ' + EMPTY), sent(2, "job")),
    Scenario("closed in the middle of the metadata", both(big_metadata, job(CloseMidBody(1 << 16))),
             Fails("job", 'Post "{job}": ' + CUT), sent(1, "job")),
    # A body that cannot be read is the body read's error, as the reply
    # decoder gets it.
    Scenario("truncated reply body",
             job(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                 b'{"FileUploadUrl": "http://x'),
             Fails("job", r"transfer closed with 73 bytes remaining to read")),
    Scenario("corrupt gzip reply",
             job(reply(200, b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03" + b"\xff" * 24,
                       [("Content-Encoding", "gzip")])),
             Fails("job", r"flate: corrupt input")),
    Scenario("gzip reply cut short",
             job(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nConnection: close\r\n\r\n" +
                 gzip.compress(b'{"FileUploadUrl": "http://x", "Sas": "s"}')[:-12]),
             Fails("job", r"unexpected EOF")),
    Scenario("redirect loop", job(*[reply(302, "", [("Location", "/api/job/create")])] * 10),
             Fails("job", 'Post "{job}": stopped after 10 redirects'), sent(10, "job")),
    Scenario("redirect to an unsupported scheme",
             job(reply(307, "", [("Location", "ftp://files.example/jobs?id=1")])),
             Fails("job", r'Post "ftp://files\.example/jobs\?id=1": unsupported protocol scheme "ftp"')),
]


def on_the_job_connection(*steps):
    """The storage address is on the job service, whose connection the
    storage requests then reuse; it plays the job reply, then steps."""
    def setup(world):
        world.servers.remove(world.storage)
        world.storage = world.job
        world.job.script = [lambda r: job_reply(world.storage_url, world.sas), *steps]
    return setup


def append_redirect_loop(world):
    again = reply(307, "", [("Location", world.storage_path + "?" + world.sas +
                             "&action=append&position=0")])
    world.storage.script = [reply(201)] + [again] * 10


def append_redirect_to_ftp(world):
    world.storage.script = [reply(201),
                            reply(308, "", [("Location", "ftp://files.example/in.bin?" + world.sas)])]


STORAGE_FAULTS = [
    Scenario("create: reset before the status line", storage(Reset()),
             Fails("upload", 'Put "{storage}": ' + RESET), sent(1)),
    # A request whose reused connection dies before any reply is sent again
    # on a new one only when repeating it does no harm: a PUT, not a PATCH.
    Scenario("create on a reused connection: reset, then sent again",
             on_the_job_connection(Reset(), reply(201), reply(202), reply(200)), SUCCEEDS,
             sent(5, "job")),
    Scenario("append: closed in the middle of the body", storage(reply(201), CloseMidBody(10)),
             Fails("upload", 'Patch "{storage}": ' + CUT), sent(2)),
    Scenario("append: closed in the middle of a large body",
             both(big_input, storage(reply(201), CloseMidBody(1 << 16))),
             Fails("upload", 'Patch "{storage}": ' + CUT), sent(2)),
    Scenario("append: closed without a reply", storage(reply(201), HangUp()),
             Fails("upload", 'Patch "{storage}": ' + EMPTY), sent(2)),
    Scenario("flush: reset before the status line", storage(reply(201), reply(202), Reset()),
             Fails("upload", 'Patch "{storage}": ' + RESET), sent(3)),
    Scenario("flush: closed without a reply", storage(reply(201), reply(202), HangUp()),
             Fails("upload", 'Patch "{storage}": ' + EMPTY), sent(3)),
    Scenario("append: redirect loop", append_redirect_loop,
             Fails("upload", 'Patch "{storage}": stopped after 10 redirects'), sent(11)),
    Scenario("append: redirect to an unsupported scheme", append_redirect_to_ftp,
             Fails("upload", r'Patch "ftp://files\.example/in\.bin": unsupported protocol scheme "ftp"'),
             sent(2)),
]


TLS_FAULTS = [
    Scenario("job: self-signed certificate", lambda w: w.https(w.job, "self-signed"),
             Fails("job", 'Post "{job}": ' + SELF_SIGNED), sent(0, "job")),
    Scenario("job: certificate for another name", lambda w: w.https(w.job, "misnamed"),
             Fails("job", 'Post "{job}": ' + MISNAMED), sent(0, "job")),
    Scenario("storage: self-signed certificate", lambda w: w.https(w.storage, "self-signed"),
             Fails("upload", 'Put "{storage}": ' + SELF_SIGNED), sent(0)),
    Scenario("storage: certificate for another name", lambda w: w.https(w.storage, "misnamed"),
             Fails("upload", 'Put "{storage}": ' + MISNAMED), sent(0)),
]


def through_proxy(https=False, servers=("job", "storage"), **options):
    """The named servers (https ones behind nginx) through a RecordingProxy
    made with options; the proxy address carries PROXY_USER and
    PROXY_PASSWORD, or the user and password given."""
    user = options.pop("given_user", PROXY_USER)
    password = options.pop("given_password", PROXY_PASSWORD)

    def setup(world):
        proxy = world.proxy(**options)
        for name in servers:
            server = getattr(world, name)
            world.named(server)
            if https:
                world.https(server)
        world.env["HTTPS_PROXY" if https else "HTTP_PROXY"] = proxy.url(user, password)
    return setup


def through_daemon(kind, password, https=False):
    """The named servers through tinyproxy or microsocks, given this password."""
    def setup(world):
        daemon = world.kit.daemon(kind)
        world.homes["proxy"].add("127.0.0.1:%d" % daemon.port)
        world.named(world.job, world.storage)
        if https:
            world.https(world.job)
            world.https(world.storage)
        scheme = "socks5" if kind == "microsocks" else "http"
        world.env["HTTPS_PROXY" if https else "HTTP_PROXY"] = "%s://%s:%s@127.0.0.1:%d" % (
            scheme, PROXY_USER, password, daemon.port)
    return setup


def proxy_at_closed_port(world):
    world.named(world.job)
    world.env["HTTP_PROXY"] = "http://%s:%s@127.0.0.1:%d" % (PROXY_USER, PROXY_PASSWORD,
                                                             free_port())


PROXY_FAULTS = [
    Scenario("proxy refuses the tunnel", through_proxy(https=True, refuse=True),
             Fails("job", 'Post "{job}": CONNECT tunnel failed, response 403'), sent(0, "job")),
    Scenario("proxy refuses to forward", through_proxy(refuse=True),
             Fails("job", "received 403 response from VQT service, but expected 200"), sent(0, "job")),
    Scenario("proxy not listening", proxy_at_closed_port,
             Fails("job", r"Post \"{job}\": Failed to connect to 127\.0\.0\.1 port \d+ after \d+ ms: "
                          r"Couldn't connect to server")),
    Scenario("proxy rejects the credentials of a tunnel",
             through_proxy(https=True, user=PROXY_USER, password=PROXY_PASSWORD,
                           given_password=WRONG_PASSWORD),
             Fails("job", 'Post "{job}": CONNECT tunnel failed, response 407'), sent(0, "job")),
    Scenario("proxy asks for credentials that are not given",
             through_proxy(https=True, user=PROXY_USER, password=PROXY_PASSWORD, given_user=None),
             Fails("job", 'Post "{job}": CONNECT tunnel failed, response 407'), sent(0, "job")),
    Scenario("tinyproxy rejects the credentials of a tunnel",
             through_daemon("tinyproxy", WRONG_PASSWORD, https=True),
             Fails("job", r'Post "{job}": CONNECT tunnel failed, response 40[17]'), sent(0, "job")),
    Scenario("tinyproxy rejects the credentials of a forwarded request",
             through_daemon("tinyproxy", WRONG_PASSWORD),
             Fails("job", r"received 40[17] response from VQT service, but expected 200"),
             sent(0, "job")),
    Scenario("SOCKS5 proxy rejects the password", through_daemon("microsocks", WRONG_PASSWORD),
             Fails("job", r'Post "{job}": User was rejected by the SOCKS5 server \(1 \d+\)\.'),
             sent(0, "job")),
    Scenario("storage: proxy refuses the tunnel",
             through_proxy(https=True, servers=("storage",), refuse=True),
             Fails("upload", 'Put "{storage}": CONNECT tunnel failed, response 403'), sent(0)),
]


# The input file is sized before the create request and read whole after
# it, so "changed during the upload" means one of: changed between the size
# query and the read (the append carries what was read, the flush names the
# size from before; the storage refuses a flush that does not end where the
# appended data ends), gone by the time of the read, or changed after the
# read, which the delivery no longer sees.

def strict_flush(world):
    """A flush answered as the storage service does: 200 only at the position
    where the appended data ends, 400 otherwise."""
    def answer(request):
        appended = sum(len(r.body) for r in world.storage.requests
                       if "&action=append&" in r.request_line)
        position = int(re.search(r"&action=flush&position=(\d+)&", request.request_line).group(1))
        return reply(200 if position == appended else 400)
    return answer


def changing_input(when, change):
    """The storage service plays 201, 202 and a strict flush; change(world)
    runs when the create ("create") or the append ("append") arrives."""
    def setup(world):
        def create(request):
            if when == "create":
                change(world)
            return reply(201)

        def append(request):
            if when == "append":
                change(world)
            return reply(202)
        world.storage.script = [create, append, strict_flush(world)]
    return setup


def delivered(content, flush_position=len(CONTENT)):
    """Check: the append carried content, and the flush named flush_position."""
    def check(world, run, test):
        create, append, flush = world.storage.requests
        test.assertTrue(append.body == content, "the append carried other bytes")
        test.assertIn("&action=flush&position=%d&close=true " % flush_position, flush.request_line)
    return check


INPUT_CHANGES = [
    Scenario("grows between the size query and the read",
             changing_input("create", lambda w: w.write_input(CONTENT + b"more")),
             Fails("upload", "received status 400 at the end of upload"),
             delivered(CONTENT + b"more")),
    Scenario("shrinks between the size query and the read",
             changing_input("create", lambda w: w.write_input(CONTENT[:10])),
             Fails("upload", "received status 400 at the end of upload"), delivered(CONTENT[:10])),
    Scenario("removed between the size query and the read",
             changing_input("create", lambda w: os.remove(w.input)),
             Fails("upload", r"open in\.bin: No such file or directory"), sent(1)),
    Scenario("same size, other bytes between the size query and the read",
             changing_input("create", lambda w: w.write_input(CONTENT[::-1])),
             SUCCEEDS, delivered(CONTENT[::-1])),
    Scenario("changed after the read",
             changing_input("append", lambda w: w.write_input(b"rewritten")),
             SUCCEEDS, delivered(CONTENT)),
]


def trickled_job_reply(world):
    """The job reply in six pieces, 0.8 s apart: 4 s in all, longer than the
    bound, but never a pause as long."""
    world.job.script = [lambda request: Trickle(job_reply(world.storage_url, world.sas), 6, 0.8)]


# Run by the short-limits build, whose requests give up after SHORT_STALL
# without a byte moving.
STALLS = [
    Scenario("job: silent service", job(Silent()), Fails("job", 'Post "{job}": ' + STALLED),
             short_stall=True),
    Scenario("job: silent after a redirect",
             job(reply(307, "", [("Location", "/v2/create")]), Silent()),
             Fails("job", 'Post "{job_base}/v2/create": ' + STALLED), sent(2, "job"), short_stall=True),
    Scenario("job: silent in the middle of the reply body",
             job(Silent(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"FileUploadUrl\": ")),
             Fails("job", STALLED), short_stall=True),
    Scenario("job: reply trickles in for longer than the bound", trickled_job_reply, SUCCEEDS,
             short_stall=True),
    Scenario("job over TLS and HTTP/2: silent service",
             both(lambda w: w.https(w.job), job(Silent())), Fails("job", 'Post "{job}": ' + STALLED),
             short_stall=True),
    Scenario("job over TLS and HTTP/2: reply trickles in for longer than the bound",
             both(lambda w: w.https(w.job), trickled_job_reply), SUCCEEDS, short_stall=True),
    Scenario("storage: silent service", storage(Silent()),
             Fails("upload", 'Put "{storage}": ' + STALLED), sent(1), short_stall=True),
    Scenario("storage: silent after the create", storage(reply(201), Silent()),
             Fails("upload", 'Patch "{storage}": ' + STALLED), sent(2), short_stall=True),
    # The head itself trickles (a create reply's body is not waited for),
    # whole lines in each piece.
    Scenario("storage: reply trickles in for longer than the bound",
             storage(Trickle(reply(201, b"", [("X-Pad-%02d" % i, "....") for i in range(50)]),
                             6, 0.8), reply(202), reply(200)), SUCCEEDS, sent(3), short_stall=True),
]


def redirected(world):
    """The job is sent on to another service, which answers; the append is
    sent on to another storage host, with the SAS in the Location."""
    jobs = world.server([lambda r: job_reply(world.storage_url, world.sas)])
    moved = world.server([reply(202)])
    world.homes["sas"].add(moved.authority)
    world.job.script = [lambda r: reply(307, "", [("Location", jobs.base + "/v2/api/job/create")])]
    world.storage.script = [
        reply(201),
        lambda r: reply(307, "", [("Location", moved.base + world.storage_path + "?" + world.sas +
                                   "&action=append&position=0")]),
        reply(200),
    ]


def went_on(world, run, test):
    jobs, moved = world.servers[2:]
    test.assertEqual([r.request_line for r in jobs.requests], ["POST /v2/api/job/create HTTP/1.1"])
    test.assertEqual(jobs.requests[0].fields("Authorization"), [])
    test.assertTrue(moved.requests[0].body == CONTENT, "the append was not sent on whole")


def proxied(count):
    def check(world, run, test):
        test.assertEqual(len(world.proxies[0].records), count, world.proxies[0].records)
    return check


def broken_bodies(world):
    # The storage replies' bodies are never read, so nothing in them counts.
    world.storage.script = [
        b"HTTP/1.1 201 Created\r\nContent-Length: 50\r\nConnection: close\r\n\r\nshort",
        reply(202, b"\x1f\x8b\x08\x00" + b"\xff" * 20, [("Content-Encoding", "gzip")]),
        reply(200, b"\x1f\x8b\x08\x00" + b"\xff" * 20, [("Content-Encoding", "gzip")]),
    ]


DELIVERIES = [
    Scenario("plain delivery", lambda w: None, SUCCEEDS),
    Scenario("empty input file", lambda w: setattr(w, "content", b""), SUCCEEDS),
    Scenario("redirected delivery", redirected, SUCCEEDS, went_on),
    Scenario("delivery over TLS and HTTP/2",
             lambda w: (w.https(w.job), w.https(w.storage)), SUCCEEDS),
    Scenario("storage replies with broken bodies", broken_bodies, SUCCEEDS),
    Scenario("forwarded by a proxy with credentials",
             through_proxy(user=PROXY_USER, password=PROXY_PASSWORD), SUCCEEDS, proxied(4)),
    Scenario("tunnelled through a proxy with credentials",
             through_proxy(https=True, user=PROXY_USER, password=PROXY_PASSWORD), SUCCEEDS,
             proxied(2)),
    Scenario("storage alone through a proxy",
             through_proxy(servers=("storage",), user=PROXY_USER, password=PROXY_PASSWORD),
             SUCCEEDS, proxied(3)),
    # Not forwarded by tinyproxy: it closes the connection after each
    # forwarded request without saying so, and a PATCH that then meets the
    # closed connection is not sent again (see the storage faults).
    Scenario("tunnelled through tinyproxy with credentials",
             through_daemon("tinyproxy", PROXY_PASSWORD, https=True), SUCCEEDS),
    Scenario("through a SOCKS5 proxy with user and password",
             through_daemon("microsocks", PROXY_PASSWORD), SUCCEEDS),
]


# An https address sent on to an http one: refused before anything goes to
# the http side (the plain server must see no connection at all).

DOWNGRADED = "redirect from https to http refused"


def downgraded(step):
    """The step ("job", "create" or "append") is answered with a 307 to the
    same path on a plain http server; the job and storage services are
    behind nginx."""
    def setup(world):
        world.plain = world.server()
        world.https(world.job)
        world.https(world.storage)

        def away(target):
            return lambda request: reply(307, "", [("Location", world.plain.base + target)])
        if step == "job":
            world.job.script = [away("/api/job/create")]
        else:
            target = world.storage_path + "?" + world.sas
            create = away(target + "&resource=file") if step == "create" else reply(201)
            world.storage.script = [create] + (
                [away(target + "&action=append&position=0")] if step == "append" else [])
    return setup


def nothing_reached_plain(world, run, test):
    test.assertEqual(world.plain.connections, 0, "bytes went to the http server")


DOWNGRADES = [
    Scenario("job: https redirected to http", downgraded("job"),
             Fails("job", 'Post "{job}": ' + DOWNGRADED), nothing_reached_plain),
    Scenario("create: https redirected to http", downgraded("create"),
             Fails("upload", 'Put "{storage}": ' + DOWNGRADED), nothing_reached_plain),
    Scenario("append: https redirected to http", downgraded("append"),
             Fails("upload", 'Patch "{storage}": ' + DOWNGRADED), nothing_reached_plain),
]


KEY_LOG = "tls-keys.log"


def key_log_asked(world):
    """A TLS delivery with SSLKEYLOGFILE naming a file in the site."""
    world.https(world.job)
    world.https(world.storage)
    world.env["SSLKEYLOGFILE"] = world.site.path(KEY_LOG)


def no_key_log(world, run, test):
    test.assertFalse(os.path.exists(world.site.path(KEY_LOG)), "the TLS secrets were written out")


TLS_SECRETS = [
    Scenario("delivery over TLS with SSLKEYLOGFILE set", key_log_asked, SUCCEEDS, no_key_log),
]


# Files that are not regular files: refused at once, never read (a FIFO
# without a writer would block the read for ever, /dev/zero never ends).

def special(argument, path):
    """The file argument ("metadata" or "input") names path; "FIFO" makes a
    FIFO in the site and names it."""
    def setup(world):
        named = path
        if path == "FIFO":
            named = argument + ".fifo"
            os.mkfifo(world.site.path(named))
        setattr(world, argument + "_arg", named)
    return setup


NOT_REGULAR = "not a regular file"
SPECIAL_FILES = [
    Scenario("metadata: a FIFO", special("metadata", "FIFO"),
             Fails("metadata", "{metadata}: read {metadata}: " + NOT_REGULAR), sent(0, "job"),
             timeout=10),
    Scenario("metadata: /dev/zero", special("metadata", "/dev/zero"),
             Fails("metadata", "{metadata}: read {metadata}: " + NOT_REGULAR), sent(0, "job"),
             timeout=10),
    Scenario("input: a FIFO", special("input", "FIFO"),
             Fails("upload", "read {input}: " + NOT_REGULAR), sent(1), timeout=10),
    Scenario("input: /dev/zero", special("input", "/dev/zero"),
             Fails("upload", "read {input}: " + NOT_REGULAR), sent(1), timeout=10),
]
