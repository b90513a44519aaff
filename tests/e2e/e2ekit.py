"""What the end-to-end suite adds to the kit: the exact requests a delivery
sends, as the recording server should see them."""

import os

from support.identity import CUSTOMER_ID, POSTCODE, SEGMENT_ID
from support.messages import agent_line, wire

# The built-in service address; CTest passes the build's setting.
DEFAULT_SERVICE_URL = os.environ.get(
    "OSTRELAY_DEFAULT_SERVICE_URL", "https://cloudservices.plinthwise.com")


def job_request(port, metadata=b"", key="", segment=SEGMENT_ID, customer=CUSTOMER_ID,
                postcode=POSTCODE, path="/api/job/create"):
    return wire(
        "POST %s HTTP/1.1" % path,
        "Host: 127.0.0.1:%d" % port,
        agent_line(),
        "Content-Length: %d" % len(metadata),
        "Authorization: " + key,
        "X-Postcode: " + postcode,
        "X-Vqt-Uk-Customer-Id: " + customer,
        "X-Vqt-Uk-Segment-Id: " + segment,
        "Accept-Encoding: gzip",
        body=metadata,
    )


def create_request(port, target):
    return wire(
        "PUT %s&resource=file HTTP/1.1" % target,
        "Host: 127.0.0.1:%d" % port,
        agent_line(),
        "Content-Length: 0",
        "Accept-Encoding: gzip",
    )


def append_request(port, target, content):
    length = ["Content-Length: %d" % len(content)] if content else []
    return wire(
        "PATCH %s&action=append&position=0 HTTP/1.1" % target,
        "Host: 127.0.0.1:%d" % port,
        agent_line(),
        *length,
        "Content-Type: application/octet-stream",
        "Accept-Encoding: gzip",
        body=content,
    )


def flush_request(port, target, size):
    return wire(
        "PATCH %s&action=flush&position=%d&close=true HTTP/1.1" % (target, size),
        "Host: 127.0.0.1:%d" % port,
        agent_line(),
        "Content-Length: 0",
        "Accept-Encoding: gzip",
    )
