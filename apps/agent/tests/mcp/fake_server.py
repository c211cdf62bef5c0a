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
# A request whose method has no entry gets {"id":...,"jsonrpc":"2.0","result":{}}. Every line received is
# appended to LOG as it came. With FAKE_PIDFILE set, the server writes its own pid there first.
import json
import os
import re
import sys


def main():
    script = json.load(open(sys.argv[1]))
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
            elif step == "@spawn":
                import subprocess
                child = subprocess.Popen(["sleep", "1000"])
                with open(pidfile, "a") as f:
                    f.write(f"{child.pid}\n")
            else:
                text = step.replace("{id}", json.dumps(msg_id)).replace("{argv}", json.dumps(sys.argv[3:]))
                text = re.sub(r"\{env:(\w+)\}", lambda m: os.environ.get(m.group(1), ""), text)
                sys.stdout.write(text)
                sys.stdout.flush()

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
