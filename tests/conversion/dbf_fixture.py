#!/usr/bin/python3
"""Writes and reads dBase/FoxPro tables for the tests of the xBase engine, through python3-dbf.

  dbf_fixture.py write <table.dbf> <db3|vfp|fp> "<field list>" <rows.json>
      rows.json: [[value, ...], ...]; "D:yyyy-mm-dd" is a date, "T:yyyy-mm-ddThh:mm:ss" a date-time;
      a row given as {"deleted": true, "values": [...]} is marked deleted.
  dbf_fixture.py read <table.dbf>
      prints [{"deleted": bool, "values": {FIELD: value}}, ...] as JSON (texts without trailing blanks).
"""
import datetime
import decimal
import json
import sys
import warnings

warnings.simplefilter("ignore")
import dbf  # noqa: E402


def to_dbf(value):
    if isinstance(value, str) and value.startswith("D:"):
        return datetime.date.fromisoformat(value[2:])
    if isinstance(value, str) and value.startswith("T:"):
        return datetime.datetime.fromisoformat(value[2:])
    return value


def from_dbf(value):
    if value is None:
        return None
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return str(value)
    if isinstance(value, str):
        return value.rstrip()
    if isinstance(value, bytes):
        return value.decode("latin-1")
    return value


def write(path, kind, fields, rows_file):
    with open(rows_file) as f:
        rows = json.load(f)
    table = dbf.Table(path, fields, dbf_type=kind)
    table.open(dbf.READ_WRITE)
    for row in rows:
        deleted = isinstance(row, dict) and row.get("deleted")
        values = row["values"] if isinstance(row, dict) else row
        table.append(tuple(to_dbf(v) for v in values))
        if deleted:
            dbf.delete(table[-1])
    table.close()


def read(path):
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    names = table.field_names
    out = []
    for record in table:
        out.append({"deleted": bool(dbf.is_deleted(record)),
                    "values": {n.upper(): from_dbf(record[n]) for n in names}})
    table.close()
    print(json.dumps(out, sort_keys=True))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
    else:
        read(sys.argv[2])
