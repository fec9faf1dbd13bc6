#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into corpus/<target>/, from the
cases of the unit tests, in each target's input layout (see the targets'
comments and FuzzInput.h). Run it again after changing a layout."""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def b(text):
    """'06 85 'A'' style byte text, as the tests write it."""
    out = bytearray()
    for tok in text.split():
        out += tok[1].encode("latin-1") if tok.startswith("'") else bytes([int(tok, 16)])
    return bytes(out)


def chunk(data):
    """One chunk: a length byte below 0x80, or 0x80 + n/4 for a long one."""
    if len(data) < 0x80:
        return bytes([len(data)]) + data
    assert len(data) % 4 == 0 and len(data) // 4 < 0x80
    return bytes([0x80 | len(data) // 4]) + data


def chunks(*parts):
    return b"".join(chunk(p) for p in parts)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


BODY = b("84 00 00 00 '1' '1' '2' 01 01 00 25 01 00 00 00")
WORKED = b("85 60 01 7F '3' '1' '2' 04 03 'A' 25 02 00 00 00")
REPORT = b"\x06" + BODY

# Discovery: slot number byte, then chunks.
D = "receive_discovery"
write(D, "report_whole", b"\x03" + chunks(REPORT))
write(D, "report_byte_by_byte", b"\x03" + chunks(*[bytes([x]) for x in REPORT]))
write(D, "worked_example_after_noise", b"\x03" + chunks(b("01 02 03 06"), WORKED))
write(D, "fourteen_body_bytes", b"\x03" + chunks(REPORT[:-1]))
write(D, "split_5_10_rest_then_again", b"\x03" + chunks(REPORT[:5], REPORT[5:15], REPORT[15:], REPORT))
write(D, "marker_at_239", b"\x03" + chunks(b"\x55" * 236, b"\x55" * 3, REPORT))
write(D, "marker_at_240", b"\x03" + chunks(b"\x55" * 236, b"\x55" * 4, REPORT))
write(D, "full_without_marker", b"\x03" + chunks(b"\x55" * 252, b"\x55" * 3, REPORT))
write(D, "markers_in_body", b"\x03" + chunks(b"\x06" * 16 + b("AA BB")))

# Sending: flags, message length - 1, echo length and bytes, the message, chunks.
S = "receive_sending"
write(S, "three_bytes",
      b"\x00\x02\x00" + b("11 22 33") + chunks(b("06 06"), b("41 42"), b("00 06 FF"), b("06"), b("06")))
MESSAGE = b("07 05 09 03 06 03 24 FE 84 00 00 00 31 31 32 01 01 00 00 01 00 00 00")
write(S, "echo_watch_during_message",
      b"\x03" + bytes([len(MESSAGE) - 1]) + b"\x01U" + MESSAGE
      + chunks(b("55"), b("00 55 00"), b("54"), *[b("06")] * (len(MESSAGE) + 1)))
write(S, "full_buffer",
      b"\x00\xfe\x00" + bytes(range(255)) + chunks(*[b("06")] * 256) + chunks(b"\x06" * 300))

# Settings file: the whole file; its last 14 bytes set the clock.
F = "settings_file"


def factory_record(n):
    r = bytearray(300)
    r[261:264] = b"112"          # receiver, line 1, line 2
    r[264] = r[265] = 1          # ack delay, start handshake
    r[268] = 1                   # ring count
    r[272:274] = struct.pack("<H", 99)  # not listed
    r[274] = r[279] = 1          # heartbeat, send date and time
    r[299] = n                   # slot number
    return bytes(r)


FACTORY = b"".join(factory_record(n) for n in range(1, 49))
CLOCK = struct.pack("<7H", 2024, 3, 6, 3, 9, 5, 7)
write(F, "one_byte_short", b"\xab" * 14399)
write(F, "factory_table", FACTORY)
write(F, "factory_table_and_clock", FACTORY + CLOCK)

# Hex helpers: value, base, exponent, strip byte, mode choice (4: the mode
# text follows behind its length), then the text.
H = "hex_text"


def hexcase(v, base, exp, c, mode, text):
    head = struct.pack("<iii", v, base, exp) + c.encode()
    if mode in ("end", "begin", "both", "all"):
        head += bytes([("end", "begin", "both", "all").index(mode)])
    else:
        head += b"\x04" + bytes([len(mode)]) + mode.encode()
    return head + text.encode()


write(H, "strip_begin", hexcase(99999999, 16, 7, "0", "begin", "00A00"))
write(H, "unknown_mode", hexcase(-2**31, 2, 31, "0", "BEGIN", "00A00"))
write(H, "spaces", hexcase(100000000, 10, 10, " ", "all", " 4 5"))
write(H, "nine_digits", hexcase(-9999999, -2, 3, "0", "both", "123456789"))
write(H, "top_bit", hexcase(255, 0, 0, "F", "end", "80000000"))
write(H, "all_digits", hexcase(4096, 16, 8, "a", "all", "0123456789abcdefABCDEF"))
write(H, "not_hex", hexcase(2**31 - 1, 5, -3, "0", "middle", "0A0A0 -1 G"))

# Firmware update: image length (250 + u16 % 512), u32 seed, fault bits (1: a
# read fails from the u16 that follows, 2: close fails, 4: delete fails), the
# receiver's version, then one event per byte (see the target's comment).
W = "firmware_update"
TIMER, TX_EMPTY, ECHO, ECHO_ELSEWHERE, CONTINUE, YES, DISMISS, FAILED, CANCEL = (
    0, 1, 2, 22, 5, 38, 18, 249, 233)


def update(length, faults=b"\x00", events=b""):
    return struct.pack("<HI", length - 250, 2024) + faults + b"\x00" + bytes([YES]) + events


def late_tx_empty(ns=20_000_000):
    return bytes([TX_EMPTY]) + struct.pack("<I", ns)


READY = late_tx_empty() + bytes([CONTINUE, ECHO, CONTINUE])
ACCEPT = bytes([ECHO, CONTINUE, CONTINUE])
REFUSE = bytes([TIMER, CONTINUE, CONTINUE])
write(W, "success", update(300, events=READY + ACCEPT * 300 + bytes([DISMISS])))
write(W, "nak_restart_then_success",
      update(260, events=READY + ACCEPT * 40 + REFUSE + ACCEPT * 260 + bytes([DISMISS])))
write(W, "five_naks_cancel", update(300, events=READY + ACCEPT * 3 + REFUSE * 5 + bytes([DISMISS])))
write(W, "early_tx_empty_then_timer",
      update(300, events=late_tx_empty(1_000_000) + bytes([TIMER, CONTINUE, ECHO, CONTINUE]) + ACCEPT * 20))
write(W, "not_ready", update(300, events=late_tx_empty() + bytes([CONTINUE, ECHO_ELSEWHERE, TIMER, CONTINUE, DISMISS])))
write(W, "read_fails_mid_image",
      update(300, b"\x01" + struct.pack("<H", 100), READY + ACCEPT * 120))
write(W, "port_fails_mid_image", update(300, events=READY + ACCEPT * 50 + bytes([FAILED]) + ACCEPT * 5))
write(W, "delete_fails", update(255, b"\x04", READY + ACCEPT * 255 + bytes([DISMISS])))
write(W, "second_byte_wrong_for_ever", update(300, events=READY + (ACCEPT + REFUSE) * 17 + bytes([DISMISS])))
write(W, "rising_restarts_then_success",
      update(260, events=READY + b"".join(ACCEPT * n + REFUSE for n in range(1, 21)) + ACCEPT * 260
             + bytes([DISMISS])))
write(W, "cancel_request_mid_image", update(300, events=READY + ACCEPT * 50 + bytes([CANCEL]) + ACCEPT * 3
                                            + bytes([DISMISS])))
write(W, "cancel_request_in_ready_wait",
      update(300, events=late_tx_empty() + bytes([CONTINUE, CANCEL, ECHO, CONTINUE, DISMISS])))
