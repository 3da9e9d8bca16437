#!/usr/bin/python3
"""Expected texts of the account unit, written from the design of the stored
session, the device-connect requests and the login page URL, independent of
the C++ code.

Output, one record per line, tab-separated:  <name>  <UTF-8 hex of the text>
  stored-full, stored-empty     the stored form (one line, fixed key order,
                                ", " and ": " separators, raw UTF-8) of the two
                                sessions that AccountSessionTests.cpp builds
  body-register, body-poll,     the request bodies (multi-line: CR LF line
  body-ack                      ends, two-space indent) for the values that
                                DeviceConnectTests.cpp uses
  login-<n>                     the login URL for origin "https://account.example"
                                and the n-th device code of CODES

Run with Debian's python3:  /usr/bin/python3 make_account_golden.py > account_golden.txt
"""
import json
import sys

ORIGIN = "https://account.example"

# Device codes, in the order DeviceConnectTests.cpp lists them.
CODES = [
    "AB12-CD34",
    "a b/\u00fc",
    "x(y)~_.-!*'",
    "\u4e2d=?&#%+",
]

FULL_SESSION = {
    "activated": True,
    "token": "tok \"quoted\" \\ back\tslash",
    "refreshToken": "refresh-\u00e9",
    "refreshOperationId": "3F2504E0-4F89-11D3-9A0C-0305E82C3301",
    "deviceCode": "AB12-CD34",
    "email": "\u7528\u6237@example.com",
    "aiTier": "lumo",
    "tokenExpiresAt": 1893456000123,
    "source": "tavo-melody-account",
    "quota": {"available": True, "remaining": -3, "total": 2147483647},
}

EMPTY_SESSION = {
    "activated": False,
    "token": "",
    "refreshToken": "",
    "refreshOperationId": "",
    "deviceCode": "",
    "email": "",
    "aiTier": "",
    "tokenExpiresAt": 0,
    "source": "",
    "quota": {"available": False, "remaining": 0, "total": 0},
}

BODIES = {
    "body-register": {"productId": "tavo-melody", "platform": "desktop"},
    "body-poll": {"code": "AB12-CD34", "deviceSecret": "s3cr\u00e9t \"x\""},
    "body-ack": {"code": "AB12-CD34", "tokenDeliveryNonce": "nonce-1"},
}

UNRESERVED = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-.~()")


def stored_form(session):
    return json.dumps(session, ensure_ascii=False, separators=(", ", ": "))


def multi_line(value):
    return "\r\n".join(json.dumps(value, ensure_ascii=False, indent=2).split("\n"))


def encode_parameter(text):
    return "".join(chr(b) if b in UNRESERVED else "%%%02X" % b for b in text.encode("utf-8"))


def login_url(code):
    return ORIGIN + "/login?next=" + encode_parameter("/melody/connect?code=" + code)


def main():
    records = [("stored-full", stored_form(FULL_SESSION)), ("stored-empty", stored_form(EMPTY_SESSION))]
    records += [(name, multi_line(body)) for name, body in BODIES.items()]
    records += [("login-%d" % index, login_url(code)) for index, code in enumerate(CODES)]
    for name, text in records:
        sys.stdout.write(name + "\t" + text.encode("utf-8").hex() + "\n")


if __name__ == "__main__":
    main()
