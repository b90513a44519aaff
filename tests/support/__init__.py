"""The test kit that the e2e, integration, fault and Windows suites share.
Everything listens on loopback only.

  identity   the site's identity, API key and signature; settings_for().
  version    the build's version and the User-Agent made from it.
  messages   wire() for expected requests; reply builders (reply, gzip_reply,
             redirect, job_reply, Closing).
  server     free_port(); Recorded; RequestReader; the scripted Server, its
             Faults and SilentServer.
  proxy      RecordingProxy (forwarding, CONNECT, credentials, refusal).
  daemons    nginx, tinyproxy, microsocks and a test CA, skipped when missing.
  binary     running the native binary from a temporary Site.
  standin    the stand-in cloud on a free port.
"""
