#!/usr/bin/python3
"""Reads a Prometheus text file with the Prometheus client's own parser and prints one line
per family ("TYPE name type") and per sample ("name{label="v",...} value", labels sorted), for
tests to compare. Exits 1 with the parser's complaint when the file is not valid."""
import sys

from prometheus_client.parser import text_string_to_metric_families


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    try:
        for family in text_string_to_metric_families(text):
            print("TYPE %s %s" % (family.name, family.type))
            for s in family.samples:
                labels = ",".join('%s="%s"' % (k, v) for k, v in sorted(s.labels.items()))
                print("%s{%s} %r" % (s.name, labels, s.value))
    except Exception as e:  # the parser's error, whatever its class
        print("INVALID %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
