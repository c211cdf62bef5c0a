#!/usr/bin/env python3
# A scripted MCP server on standard streams, for the client's exact error paths.
#
# usage: fake_server.py SCRIPT LOG [ARG...]
# SCRIPT is a JSON object mapping a method name (or "@start", run before reading) to a list of steps:
#   any text  - written as is to standard output, "{id}" replaced by the request's id in JSON, "{argv}"
#               by the extra arguments as a JSON array and "{env:NAME}" by that variable's value
#   "@read"   - read one more line from standard input (logged)
#   "@exit"   - exit at once
#   "@spawn"  - start a grandchild (sleep) and write its pid to the pid file
#   "@flood"  - from now on, beside everything else, print lines that answer nothing (notifications, a
#               stale reply, chatter) without end
#   "@endless" - print one line that never ends
#   "@note:N"  - print a notification of about N bytes, made of many small values
#   "@request:N" - print a request of the server's (a fresh id) of about N bytes, likewise
#   "@tools:N" - answer with a tools/list page of about N bytes naming many tools, and a cursor
#   "@mark"    - create the file FAKE_MARK
#   "@stall"   - never read standard input again (and never exit)
#   "@pause"   - read nothing more until the file FAKE_RESUME exists
#   "@empties:N" - answer with a result of about N bytes of empty strings
#   "@schema:N" - answer with a tools/list page of a tool "huge" whose schema holds about N bytes of
#               empty strings, then a tool "fine"
# After "@flood" or "@endless" has printed FAKE_MARK_BYTES bytes, the file FAKE_MARK is created (the
# pipe holds little, so by then the client has read nearly all of it).
# A request whose method has no entry gets {"id":...,"jsonrpc":"2.0","result":{}}. Every line received is
# appended to LOG as it came. With FAKE_PIDFILE set, the server writes its own pid there first.
import json
import os
import re
import sys
import threading
import time

out_lock = threading.Lock()


def write(text):
    with out_lock:
        sys.stdout.write(text)
        sys.stdout.flush()


def print_without_end(chunk):
    mark = os.environ.get("FAKE_MARK")
    left = int(os.environ.get("FAKE_MARK_BYTES", "0"))
    while True:
        write(chunk)
        left -= len(chunk)
        if mark and left <= 0:
            open(mark, "w").close()
            mark = None


def flood_chunk():
    note = json.dumps({"jsonrpc": "2.0", "method": "notifications/message",
                       "params": {"level": "info", "data": "x" * 900}}) + "\n"
    stale = '{"id":999,"jsonrpc":"2.0","result":{}}\n'
    return (note * 60) + stale + "server log: still here\n"


TOOL = '{"name":"t"},'


def empties(size):
    # The cheapest text there is, and the dearest to build: an empty string costs far more than its bytes.
    return ('"",' * (size // 3))[:-1]


def big_message(size, msg_id):
    # Many small values: a whole document tree of it costs many times its size.
    values = ("0," * (size // 2))[:-1]
    head = '{"jsonrpc":"2.0","method":"%s",' % ("sampling/createMessage" if msg_id else "notifications/message")
    if msg_id:
        head += '"id":"%s",' % msg_id
    return head + '"params":{"data":[' + values + ']}}\n'


def main():
    script = json.load(open(sys.argv[1]))
    state = {"requests": 0}
    log = open(sys.argv[2], "a")
    pidfile = os.environ.get("FAKE_PIDFILE")
    if pidfile:
        with open(pidfile, "a") as f:
            f.write(f"{os.getpid()}\n")

    def run(steps, msg_id):
        for step in steps:
            if step == "@exit":
                sys.exit(0)
            elif step == "@read":
                line = sys.stdin.readline()
                log.write(line)
                log.flush()
            elif step == "@flood":
                threading.Thread(target=print_without_end, args=(flood_chunk(),), daemon=True).start()
            elif step == "@endless":
                write("{")
                print_without_end("x" * 65536)
            elif step.startswith("@note:"):
                write(big_message(int(step[6:]), None))
            elif step.startswith("@request:"):
                state["requests"] += 1
                write(big_message(int(step[9:]), "r%d" % state["requests"]))
            elif step.startswith("@tools:"):
                count = int(step[7:]) // len(TOOL)
                write('{"id":%s,"jsonrpc":"2.0","result":{"nextCursor":"more","tools":[%s%s]}}\n'
                      % (json.dumps(msg_id), TOOL * (count - 1), TOOL[:-1]))
            elif step == "@mark":
                open(os.environ["FAKE_MARK"], "w").close()
            elif step == "@pause":
                while not os.path.exists(os.environ["FAKE_RESUME"]):
                    time.sleep(0.02)
            elif step.startswith("@empties:"):
                write('{"id":%s,"jsonrpc":"2.0","result":{"content":[],"values":[%s]}}\n'
                      % (json.dumps(msg_id), empties(int(step[9:]))))
            elif step.startswith("@schema:"):
                write('{"id":%s,"jsonrpc":"2.0","result":{"tools":[{"name":"huge","inputSchema":{"type":"object",'
                      '"enum":[%s]}},{"name":"fine"}]}}\n' % (json.dumps(msg_id), empties(int(step[8:]))))
            elif step == "@stall":
                threading.Event().wait()
            elif step == "@spawn":
                import subprocess
                child = subprocess.Popen(["sleep", "1000"])
                with open(pidfile, "a") as f:
                    f.write(f"{child.pid}\n")
            else:
                text = step.replace("{id}", json.dumps(msg_id)).replace("{argv}", json.dumps(sys.argv[3:]))
                text = re.sub(r"\{env:(\w+)\}", lambda m: os.environ.get(m.group(1), ""), text)
                write(text)

    run(script.get("@start", []), None)
    for line in sys.stdin:
        log.write(line)
        log.flush()
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if not isinstance(msg, dict) or "method" not in msg or "id" not in msg:
            continue
        steps = script.get(msg["method"])
        if steps is None:
            steps = ['{"id":{id},"jsonrpc":"2.0","result":{}}\n']
        run(steps, msg["id"])


main()
