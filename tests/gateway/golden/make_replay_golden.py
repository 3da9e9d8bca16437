#!/usr/bin/python3
"""Golden values of the replay cache and the replay identity, written from the
design of the cache and independent of the C++ code.

Prints, one per line, "<name> <value>":
- fingerprint.<case>: SHA-256 (64 lower-case hex digits) of an identity text's
  UTF-8 bytes;
- credential.<case>: the credential digest of the replay identity: SHA-256 of
  "tavo-account:" + the e-mail trimmed and lower-cased when both the account
  token and the e-mail are set, else of "credential-token:" + the credential;
- entry: the hex of a whole cache entry file: one JSON object (keys
  schemaVersion, fingerprint, responseText, createdAtMs in this order), two
  spaces of indent, ": " after keys, CR LF line ends, raw UTF-8, control
  characters escaped.

Run with Debian's python3:  /usr/bin/python3 make_replay_golden.py > replay_golden.txt
"""
import hashlib
import json


def sha256_hex(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def credential_digest(account_token, account_email, api_key):
    token = account_token.strip()
    credential = token if token else api_key.strip()
    email = account_email.strip()
    if token and email:
        key = "tavo-account:" + email.lower()
    else:
        key = "credential-token:" + credential
    return sha256_hex(key)


IDENTITIES = {
    "empty": "",
    "ascii": "http://127.0.0.1:8080/v1/chat/completions\ncredential=abc\n{\"model\":\"gpt\"}",
    "chinese": "\u660e\u4eae\u7684\u65cb\u5f8b \"hook\"\n\u6e29\u6696",
}

CREDENTIALS = {
    "account": (" tok-1 ", " Ada@Example.COM ", ""),
    "account-refreshed": ("tok-2", "ada@example.com", "sk-ignored"),
    "token-without-email": ("tok-1", "   ", ""),
    "api-key": ("", "ada@example.com", "  sk-live-9  "),
}

ENTRY_FINGERPRINT = "0123456789abcdef" * 4
ENTRY_RESPONSE = "{\"choices\":[]}\r\n\u4f60\u597d\t\u0001 \U0001F3B5 \\ / \x7f"
ENTRY_CREATED = 1718000000123


def entry_bytes():
    document = {
        "schemaVersion": 2,
        "fingerprint": ENTRY_FINGERPRINT,
        "responseText": ENTRY_RESPONSE,
        "createdAtMs": ENTRY_CREATED,
    }
    text = json.dumps(document, indent=2, ensure_ascii=False)
    return text.replace("\n", "\r\n").encode("utf-8")


def main():
    for name, text in IDENTITIES.items():
        print("fingerprint.%s %s" % (name, sha256_hex(text)))
    for name, (token, email, key) in CREDENTIALS.items():
        print("credential.%s %s" % (name, credential_digest(token, email, key)))
    print("entry %s" % entry_bytes().hex())


if __name__ == "__main__":
    main()
