#!/usr/bin/env python3
"""Checks test records in the OCP Test and Validation Output 2.0 format (line-delimited JSON).

Usage: validate-ocp-record.py [--prefix] FILE...

Every line must be one JSON object, valid UTF-8 without lone surrogates, NaN or duplicate keys, valid
against the format's schema (root.json and the files beside it, in ocp-output-schema/ next to this script),
with a date-time time stamp. Beyond the schema the record must hold together: sequence numbers run 0, 1,
2, ...; the schema version comes first and testRunStart second; a step's artifacts come between its
testStepStart and testStepEnd, each step id started once; testRunEnd ends the record, with every step ended.

A whole record must end with testRunEnd. With --prefix the record may stop after any whole line, as a run
cut off leaves it. Exit code 0 when every file passes, 1 with "FILE:LINE: problem" for the first problem of
each file that fails, 2 when the check itself cannot run.
"""

import json
import os
import re
import sys

try:
    import jsonschema
except ImportError:
    print("validate-ocp-record.py: python3-jsonschema is missing (scripts/install-deps.sh test)", file=sys.stderr)
    sys.exit(2)

SCHEMA_FOLDER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ocp-output-schema")
ROOT_ID = "https://github.com/opencomputeproject/ocp-diag-core/output"

# RFC 3339 date-time; the fields' ranges are checked below.
TIMESTAMP = re.compile(
    r"^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$")


class RecordProblem(Exception):
    pass


def load_validator():
    schemas = {}
    for name in sorted(os.listdir(SCHEMA_FOLDER)):
        if name.endswith(".json"):
            with open(os.path.join(SCHEMA_FOLDER, name), encoding="utf-8") as file:
                schema = json.load(file)
            schemas[schema["$id"]] = schema
    root = schemas[ROOT_ID]
    validator_class = jsonschema.Draft202012Validator
    for schema in schemas.values():
        validator_class.check_schema(schema)
    try:
        # jsonschema 4.18 and later resolve references through a registry.
        from referencing import Registry, Resource
        from referencing.jsonschema import DRAFT202012
        registry = Registry().with_resources(
            (schema_id, Resource.from_contents(schema, default_specification=DRAFT202012))
            for schema_id, schema in schemas.items())
        return validator_class(root, registry=registry)
    except ImportError:
        # Debian 12's jsonschema 4.10: one resolver whose store holds every schema by its $id.
        resolver = jsonschema.RefResolver(base_uri=ROOT_ID, referrer=root, store=schemas)
        return validator_class(root, resolver=resolver)


def refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def refuse_duplicates(pairs):
    keys = [key for key, _ in pairs]
    for key in keys:
        if keys.count(key) > 1:
            raise ValueError(f"the key {key!r} appears twice in one object")
    return dict(pairs)


def check_strings(value, where="the artifact"):
    """Every string and key must have a UTF-8 form: a lone surrogate escaped as \\udXXX has none."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise RecordProblem(f"a string in {where} holds a lone surrogate: {value!r}")
    elif isinstance(value, list):
        for item in value:
            check_strings(item, where)
    elif isinstance(value, dict):
        for key, item in value.items():
            check_strings(key, where)
            check_strings(item, f"{where}.{key}")


def check_timestamp(text):
    match = TIMESTAMP.match(text)
    if not match:
        raise RecordProblem(f"the timestamp {text!r} is not an RFC 3339 date-time")
    year, month, day, hour, minute, second = (int(field) for field in match.groups()[:6])
    days = [31, 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28,
            31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
    if not 1 <= month <= 12 or not 1 <= day <= days[month - 1] or hour > 23 or minute > 59 or second > 60:
        raise RecordProblem(f"the timestamp {text!r} names no such date or time")
    if match.group(9) is not None and (int(match.group(9)) > 23 or int(match.group(10)) > 59):
        raise RecordProblem(f"the timestamp {text!r} has no such offset")


def parse_line(raw):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError as error:
        raise RecordProblem(f"not UTF-8: {error}")
    try:
        artifact = json.loads(text, parse_constant=refuse_constant, object_pairs_hook=refuse_duplicates)
    except ValueError as error:
        raise RecordProblem(f"not JSON: {error}")
    if not isinstance(artifact, dict):
        raise RecordProblem("not a JSON object")
    check_strings(artifact)
    return artifact


def leaf_errors(errors):
    for error in errors:
        if error.context:
            yield from leaf_errors(error.context)
        else:
            yield error


def schema_problem(validator, artifact):
    errors = list(validator.iter_errors(artifact))
    if not errors:
        return None
    # The deepest error says what is wrong; the ones above it only say that no branch of a oneOf fitted.
    error = max(leaf_errors(errors), key=lambda leaf: len(leaf.absolute_path))
    where = "/".join(str(part) for part in error.absolute_path)
    return f"does not fit the schema at /{where}: {error.message}"


class RecordState:
    def __init__(self):
        self.run_started = False
        self.run_ended = False
        self.started_steps = set()
        self.open_steps = set()

    def follow(self, artifact, number):
        if artifact.get("sequenceNumber") != number:
            raise RecordProblem(f"sequenceNumber is {artifact.get('sequenceNumber')!r}, expected {number}")
        if self.run_ended:
            raise RecordProblem("an artifact after testRunEnd")
        if number == 0:
            if "schemaVersion" not in artifact:
                raise RecordProblem("the record does not start with schemaVersion")
            return
        if "schemaVersion" in artifact:
            raise RecordProblem("schemaVersion again")
        run = artifact.get("testRunArtifact")
        step = artifact.get("testStepArtifact")
        if number == 1 and (run is None or "testRunStart" not in run):
            raise RecordProblem("testRunStart does not follow schemaVersion")
        if run is not None:
            if "testRunStart" in run:
                if self.run_started:
                    raise RecordProblem("testRunStart again")
                self.run_started = True
            elif "testRunEnd" in run:
                if self.open_steps:
                    raise RecordProblem("testRunEnd while steps " + ", ".join(sorted(self.open_steps)) +
                                        " are not ended")
                self.run_ended = True
        elif step is not None:
            step_id = step["testStepId"]
            if "testStepStart" in step:
                if step_id in self.started_steps:
                    raise RecordProblem(f"step {step_id!r} started again")
                self.started_steps.add(step_id)
                self.open_steps.add(step_id)
            elif step_id not in self.open_steps:
                state = "ended" if step_id in self.started_steps else "not started"
                raise RecordProblem(f"an artifact of step {step_id!r}, which is {state}")
            elif "testStepEnd" in step:
                self.open_steps.discard(step_id)


def check_record(path, validator, prefix):
    """The first problem of the record as (line number, text), or None when it passes."""
    with open(path, "rb") as file:
        data = file.read()
    lines = data.split(b"\n")
    if lines[-1] != b"":
        return len(lines), "the last line is cut off: it has no newline"
    lines.pop()
    state = RecordState()
    for index, raw in enumerate(lines):
        try:
            artifact = parse_line(raw)
            problem = schema_problem(validator, artifact)
            if problem:
                raise RecordProblem(problem)
            check_timestamp(artifact["timestamp"])
            state.follow(artifact, index)
        except RecordProblem as problem:
            return index + 1, str(problem)
    if not prefix and not state.run_ended:
        return len(lines), "the record has no testRunEnd"
    return None


def main(arguments):
    prefix = "--prefix" in arguments
    paths = [argument for argument in arguments if argument != "--prefix"]
    if not paths or any(path.startswith("--") for path in paths):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    validator = load_validator()
    status = 0
    for path in paths:
        try:
            problem = check_record(path, validator, prefix)
        except OSError as error:
            print(f"{path}: {error.strerror}", file=sys.stderr)
            return 2
        if problem:
            print(f"{path}:{problem[0]}: {problem[1]}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
