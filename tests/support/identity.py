"""The site every suite delivers for: its identity file and the credentials
of a run. The signature has escapes that must travel unchanged and a marker
that must never show in any output."""

SEGMENT_ID = "SEG-7"
CUSTOMER_ID = "CUST-42"
POSTCODE = "AB1 2CD"
IDENTITY = "segment-id=%s\ncustomer-id=%s\npostcode=%s\n" % (SEGMENT_ID, CUSTOMER_ID, POSTCODE)
# The log messages that show the identity, in order.
IDENTITY_LINES = ["Segment ID: " + SEGMENT_ID, "Customer ID: " + CUSTOMER_ID,
                  "Postcode: " + POSTCODE]

SIG_MARKER = "Zm9vc2VjcmV0c2ln"
SAS = "sv=2023-11-03&sr=f&sp=cw&se=2030-01-01T00%3A00%3A00Z&sig=" + SIG_MARKER + "%2B%2F%3D"
API_KEY = "k3y-S3cret-Value"


def settings_for(url):
    """A settings file naming url as the service address."""
    return "cloud.service-url=%s\n" % url
