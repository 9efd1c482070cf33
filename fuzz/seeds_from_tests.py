#!/usr/bin/env python3
"""Writes the seed corpora (fuzz/corpus/<harness>/) from the unit tests' inputs.

Every string literal of the listed test files becomes a seed of the harnesses that read
such text; the harnesses that take a leading mode byte get it in front. A few
hand-written seeds stand for inputs the tests build in code (whole documents, request
bodies made from JSON values). Run it again after the tests gain inputs; seeds are
named by their content's hash, so a rerun only adds.
"""
import hashlib
import hmac
import json
import struct
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"

# Raw strings, ordinary strings, and character literals (matched only so that a '"'
# does not pair with the next string's quote).
LITERAL = re.compile(r'R"\((.*?)\)"|"((?:[^"\\\n]|\\.)*)"|\'(?:[^\'\\\n]|\\.)+\'', re.S)
ESCAPE = re.compile(r'\\(x[0-9A-Fa-f]{1,2}|u[0-9A-Fa-f]{4}|U[0-9A-Fa-f]{8}|[0-7]{1,3}|.)', re.S)
SIMPLE = {"n": "\n", "r": "\r", "t": "\t", "0": "\0", "\\": "\\", '"': '"', "'": "'", "?": "?"}


def unescape(text):
    def one(match):
        code = match.group(1)
        if code[0] in "xX":
            return chr(int(code[1:], 16))
        if code[0] in "uU":
            return chr(int(code[1:], 16))
        if code[0].isdigit() and code not in SIMPLE:
            return chr(int(code, 8))
        return SIMPLE.get(code, code)
    return ESCAPE.sub(one, text)


def literals(*files):
    found = []
    for name in files:
        source = (ROOT / name).read_text(encoding="utf-8")
        source = re.sub(r"//[^\n]*", "", source)
        source = re.sub(r"#include[^\n]*", "", source)
        for raw, plain in LITERAL.findall(source):
            found.append(raw.encode("utf-8") if raw else encode(unescape(plain)))
    return found


def encode(text):
    """A literal's bytes: characters written as \\xNN stay single bytes, the rest UTF-8."""
    out = bytearray()
    for c in text:
        out += bytes([ord(c)]) if ord(c) < 0x100 and ord(c) >= 0x80 else c.encode("utf-8", "surrogatepass")
    return bytes(out)


def write(harness, seeds, mode=None):
    folder = CORPUS / harness
    folder.mkdir(parents=True, exist_ok=True)
    for seed in seeds:
        data = (bytes([mode]) if mode is not None else b"") + seed
        (folder / hashlib.sha1(data).hexdigest()[:16]).write_bytes(data)


def main():
    body_tests = literals("tests/service/request_body_parser_test.cpp",
                          "tests/service/request_arguments_test.cpp",
                          "tests/service/request_dispatcher_test.cpp")
    requests = [json.dumps(v, separators=(",", ":")).encode() for v in (
        {"1": "0123456789abcdef", "2": "entry-id"},
        {"1": "0123456789abcdef", "2": 7, "3": True, "4": "c2VjcmV0"},
        {"1": "s", "2": -1, "3": 4294967295, "4": 2.75, "5": False},
        {"1": 1e300, "2": -0.0, "3": 18446744073709551615, "4": None},
        {"1": 2147483648.0, "2": -2147483649.0, "3": 4294967296.0, "4": 2147483647.9,
         "5": -2147483648.9, "6": 4294967295.9, "7": -0.9},
        [{"1": "nested"}],
    )]
    write("request_body_fuzzer", [s for s in body_tests if s] + requests)

    write("encoding_fuzzer", [s for s in literals("tests/platform/encoding_test.cpp") if s])

    vault_tests = literals(*[str(p.relative_to(ROOT)) for p in
                             sorted((ROOT / "tests/standin/vault").glob("*.cpp"))])
    entries = [s for s in vault_tests if s.startswith(b"{")]
    imports = [s for s in vault_tests if s.startswith(b"[")]
    csv = [s for s in vault_tests if b"," in s and not s.startswith((b"{", b"["))]
    urls = [s for s in vault_tests if b"." in s and b" " not in s and len(s) < 200]
    entry = {"title": "Mail", "url": "https://mail.example.com/login", "username": "ann",
             "password": "correct horse battery", "notes": "",
             "created": 1700000000, "modified": 1700000000, "passwordChanged": 1600000000}
    document = {"version": 1, "created": 1700000000, "changed": 1700000001,
                "recoveryCreated": 0, "syncKey": "00" * 32,
                "settings": {"EncryptionToken": "ab" * 16},
                "entries": [dict(entry, id="0" * 32), dict(entry, id="1" * 32, title="Other")]}
    write("vault_document_fuzzer", [json.dumps(document).encode()], 0)
    write("vault_document_fuzzer", entries + [json.dumps(entry).encode()], 1)
    write("vault_document_fuzzer", imports + [json.dumps([entry, {"title": "x"}]).encode()], 2)
    write("vault_document_fuzzer", csv + [b"title,url,username,password,notes\r\n"
                                          b"Mail,https://mail.example.com,ann,\"p,\"\"q\",\r\n"], 3)
    write("vault_document_fuzzer", urls, 4)
    write("vault_document_fuzzer", [struct.pack("<q", 1600000000) + json.dumps([entry]).encode()], 5)

    hosts = [s for s in urls if b"\n" not in s][:24]
    write("host_matcher_fuzzer", [a + b"\n" + b for a in hosts[:8] for b in hosts[:8]] + hosts)

    codes = [s for s in vault_tests if re.fullmatch(rb"[A-Za-z2-7 -]{8,40}", s)]
    qr = [s for s in vault_tests if s.startswith(b"QNVQR1:")]
    write("qr_sync_fuzzer", qr + [b"QNVQR1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"], 0)
    write("qr_sync_fuzzer", [b"", b"otpauth://totp/x?secret=ABC", b"x" * 64], 1)
    write("qr_sync_fuzzer", codes + [b"ABCD-EFGH-IJKL-MNOP", b"abcd efgh ijkl mnop"], 2)
    write("qr_sync_fuzzer", [b"", b"k"], 3)

    # A storage file's header whose verifier is that of "master" (one PBKDF2 round; the
    # harness turns the stored count 4 into 1), with contents the tag does not cover:
    # it parses and opens, and fails at decryption.
    salt = bytes(range(16))
    master = hashlib.pbkdf2_hmac("sha256", b"master", salt, 1, 32)
    verifier = hmac.new(master, b"QnVarn password check", hashlib.sha256).digest()
    contents = json.dumps(document).encode()
    header = (b"QNVARNST" + struct.pack("<III", 1, 1, 4) + salt + verifier + bytes(32) +
              bytes(12) + struct.pack("<I", len(contents)))
    header += hashlib.sha256(header).digest()
    storage = header + contents + bytes(16)
    export = storage[:12] + struct.pack("<I", 2) + storage[16:]
    write("storage_file_fuzzer", [storage, export, storage[:148], b"QNVARNST"], 0)
    write("storage_file_fuzzer", [json.dumps(document).encode(), b"{}", b""], 1)


if __name__ == "__main__":
    main()
