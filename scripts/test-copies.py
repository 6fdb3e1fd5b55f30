#!/usr/bin/env python3
"""Runs each test registered with CTest as many copies at once, so that its
threads are descheduled at random and a test that depends on timing fails.

    scripts/test-copies.py [--copies 24] [--rounds 2] [-R regex] [-E regex]

One test after another; every copy runs with the test's command, environment
and time-out, in a scratch folder of its own (as CTest gives each test its
own). Prints the runs and failures per test and the failing checks; the
output of every failed copy stays in <build>/test-copies/. Exit status 1
when any copy failed. Build first (scripts/build.sh).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def registered_tests(build):
    listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                             capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        env = dict(os.environ)
        for assignment in props.get("ENVIRONMENT", []):
            name, _, value = assignment.partition("=")
            env[name] = value
        yield test["name"], test["command"], env, props.get("TIMEOUT", 1500)


def run_copy(command, env, timeout, log_path):
    folder = tempfile.mkdtemp(prefix="test-copy.")
    try:
        with open(log_path, "w") as log:
            try:
                code = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=subprocess.STDOUT, timeout=timeout).returncode
            except subprocess.TimeoutExpired:
                log.write("\n*** time-out after %s s\n" % timeout)
                code = "time-out"
        return code
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--copies", type=int, default=24)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    parser.add_argument("-R", dest="include", default="", help="only tests whose name matches")
    parser.add_argument("-E", dest="exclude", default="", help="leave out tests whose name matches")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    logs = os.path.join(build, "test-copies")
    shutil.rmtree(logs, ignore_errors=True)
    os.makedirs(logs)
    total_runs = total_failed = 0
    for name, command, env, timeout in registered_tests(build):
        if not re.search(args.include, name) or (args.exclude and re.search(args.exclude, name)):
            continue
        failed = []
        for round_ in range(args.rounds):
            paths = [os.path.join(logs, "%s.%d.%d.log" % (name, round_, i)) for i in range(args.copies)]
            with ThreadPoolExecutor(max_workers=args.copies) as pool:
                codes = list(pool.map(lambda p: run_copy(command, env, timeout, p), paths))
            for path, code in zip(paths, codes):
                if code == 0:
                    os.remove(path)
                else:
                    failed.append((path, code))
        runs = args.copies * args.rounds
        total_runs += runs
        total_failed += len(failed)
        print("%-40s %4d runs, %3d failed" % (name, runs, len(failed)), flush=True)
        for path, code in failed:
            with open(path, errors="replace") as log:
                checks = [line.rstrip() for line in log if line.startswith(("FAIL!", "***", "QFATAL"))]
            print("    %s (exit %s): %s" % (os.path.basename(path), code, "; ".join(checks[:3])), flush=True)
    print("all: %d runs, %d failed" % (total_runs, total_failed))
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
