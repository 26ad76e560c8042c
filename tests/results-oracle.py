#!/usr/bin/env python3
"""The lab's figures computed independently with NumPy and SciPy, for the results suites to compare with.

Reads one JSON object on standard input and writes one on standard output, with the same keys:
  "quantiles":   [[p, k], ...]                  -> [chi-square quantile, ...]
  "capability":  [{"values", "lower", "upper"}]  -> [{"n", "mean", "sd", "cp", "cp_ci", "cpk", "cpk_ci"}]
                 (a limit that is null is not there; a figure without its limits is null)
  "rules":       [{"baseline", "values"}]       -> [{"center", "sigma", "mr_center", "masks"}]
  "yield":       [[unit, started_at, result, group], ...]
                                                -> {group: [units, first_passed, final_passed, runs, retested]}
  "cycle":       {"runs": [{"station", "day", "operator", "profile", "version", "started", "ms"}, ...],
                  "by": ["station", ...]}       -> {"all": figures, "station": {group: figures}, ...}
                 (figures: [runs, timed, median, p90, working hours, units per hour]; "ms" the run's time in
                 milliseconds, null for a run without one; "started" UTC, ISO 8601)
"""
import json
import sys

import numpy as np
from scipy import stats

D2 = 1.128
D4 = 3.267


def capability(case):
    x = np.asarray(case["values"], dtype=float)
    n = x.size
    mean = float(np.mean(x))
    sd = float(np.std(x, ddof=1))
    lower, upper = case.get("lower"), case.get("upper")
    out = {"n": n, "mean": mean, "sd": sd, "cp": None, "cp_ci": None, "cpk": None, "cpk_ci": None}
    if lower is not None and upper is not None:
        cp = (upper - lower) / (6 * sd)
        out["cp"] = cp
        out["cp_ci"] = [cp * np.sqrt(stats.chi2.ppf(0.025, n - 1) / (n - 1)),
                        cp * np.sqrt(stats.chi2.ppf(0.975, n - 1) / (n - 1))]
    sides = []
    if upper is not None:
        sides.append((upper - mean) / (3 * sd))
    if lower is not None:
        sides.append((mean - lower) / (3 * sd))
    if sides:
        cpk = min(sides)
        half = stats.norm.ppf(0.975) * np.sqrt(1 / (9 * n) + cpk ** 2 / (2 * (n - 1)))
        out["cpk"] = cpk
        out["cpk_ci"] = [cpk - half, cpk + half]
    return out


def rules(case):
    base = np.asarray(case["baseline"], dtype=float)
    x = np.asarray(case["values"], dtype=float)
    center = base.mean()
    mr_center = np.abs(np.diff(base)).mean()
    sigma = mr_center / D2
    z = (x - center) / sigma
    masks = []
    for i in range(x.size):
        mask = 0
        if abs(z[i]) > 3:
            mask |= 1
        side = 1.0 if z[i] > 0 else -1.0
        # (bit, window, how many of it, beyond how many sigmas)
        for bit, window, needed, beyond in ((2, 3, 2, 2.0), (4, 5, 4, 1.0), (8, 8, 8, 0.0)):
            if i + 1 < window or side * z[i] <= beyond:
                continue
            if np.count_nonzero(side * z[i - window + 1:i + 1] > beyond) >= needed:
                mask |= bit
        masks.append(mask)
    return {"center": center, "sigma": sigma, "mr_center": mr_center, "mr_upper": D4 * mr_center,
            "masks": masks}


def unit_yield(runs):
    by_unit = {}
    for unit, started, result, group in runs:
        by_unit.setdefault(unit, []).append((started, result, group))
    groups = {}
    for unit, unit_runs in by_unit.items():
        unit_runs.sort()
        judged = [r for r in unit_runs if r[1] in ("PASS", "FAIL")]
        if not judged:
            continue
        row = groups.setdefault(judged[0][2], [0, 0, 0, 0, 0])
        row[0] += 1
        row[1] += judged[0][1] == "PASS"
        row[2] += judged[-1][1] == "PASS"
        row[3] += len(unit_runs)
        row[4] += len(unit_runs) > 1
    return groups


def cycle_figures(runs):
    seconds = np.array([np.floor(r["ms"] / 1000.0 + 0.5) for r in runs if r["ms"] is not None])
    # A working hour: a station and an hour of the UTC clock in which one of the runs started on it.
    hours = len({(r["station"], r["started"][:13]) for r in runs})
    median = p90 = None
    if seconds.size:
        # The inverse of the empirical distribution function (Hyndman and Fan's first definition).
        median, p90 = (int(q) for q in np.quantile(seconds, [0.5, 0.9], method="inverted_cdf"))
    return [len(runs), int(seconds.size), median, p90, hours, len(runs) / hours if hours else None]


def cycle(asked):
    runs = asked["runs"]
    answer = {"all": cycle_figures(runs)}
    for grouping in asked["by"]:
        groups = {}
        for run in runs:
            groups.setdefault(run[grouping], []).append(run)
        answer[grouping] = {group: cycle_figures(members) for group, members in groups.items()}
    return answer


def main():
    asked = json.load(sys.stdin)
    answer = {}
    if "quantiles" in asked:
        answer["quantiles"] = [float(stats.chi2.ppf(p, k)) for p, k in asked["quantiles"]]
    if "capability" in asked:
        answer["capability"] = [capability(case) for case in asked["capability"]]
    if "rules" in asked:
        answer["rules"] = [rules(case) for case in asked["rules"]]
    if "yield" in asked:
        answer["yield"] = unit_yield(asked["yield"])
    if "cycle" in asked:
        answer["cycle"] = cycle(asked["cycle"])
    json.dump(answer, sys.stdout, default=float)


if __name__ == "__main__":
    main()
