#!/usr/bin/env python3
"""The fleet page in a real browser: headless Chromium, driven by Selenium.

Runs certcheck-report on a small fleet (passing, expired, wrong host, a
missing bundle, hostile names and ids) as HTML and as JSON, loads the page
from file:// and checks that it loads nothing and logs no error, that its
counts are the JSON report's, that filtering by a finding id shows exactly
the sets that carry it, and that no name became markup. Leaves a screenshot
in the output directory.

usage: html_browser_test.py HTML_FLEET CERTCHECK_REPORT OUTPUT_DIR
Exits 77 (skipped) when Chromium, its driver or Selenium is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:
    # Debian's python3-selenium is the system interpreter's; another one
    # first on PATH (pyenv, a virtualenv) does not see it.
    SYSTEM_PYTHON = "/usr/bin/python3"
    if os.path.exists(SYSTEM_PYTHON) and os.path.realpath(sys.executable) != os.path.realpath(SYSTEM_PYTHON):
        os.execv(SYSTEM_PYTHON, [SYSTEM_PYTHON, *sys.argv])
    skip("python3-selenium is not installed")


def find_program(names, setting):
    if os.environ.get(setting):
        return os.environ[setting]
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


def browser(profile_dir):
    binary = find_program(["chromium", "chromium-browser"], "CERTCHECK_CHROMIUM")
    driver_path = find_program(["chromedriver"], "CERTCHECK_CHROMEDRIVER")
    if not binary or not driver_path:
        skip("chromium or chromedriver is not installed (Debian packages chromium, chromium-driver)")
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1400,1600", f"--user-data-dir={profile_dir}"]:
        options.add_argument(flag)
    # Chromium refuses to start as root with its sandbox on.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    return webdriver.Chrome(service=Service(driver_path), options=options)


def run_report(report, fleet, *arguments):
    command = [report, "--batch", os.path.join(fleet, "fleet.jsonl"), "--ca", os.path.join(fleet, "ca.pem"),
               "--no-progress", *arguments]
    done = subprocess.run(command, capture_output=True)
    if done.returncode != 7:
        raise AssertionError(f"{command}: exit {done.returncode}, want 7; {done.stderr!r}")
    return done.stdout


def finding_ids(report):
    ids = {finding["id"] for check in report["checks"] for finding in check["findings"]}
    return ids | {hint["id"] for hint in report["hints"]}


class Failures:
    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)


def visible_rows(driver):
    return [row for row in driver.find_elements(By.CSS_SELECTOR, "#set-table tbody tr") if row.is_displayed()]


# What the page asked for (documentURL is the page that asked), and every
# request to the network by anyone: the browser's own pages (a new tab)
# make requests of their own to chrome:// URLs, which reach no network.
def requests_beyond(driver, page_url):
    urls = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") != "Network.requestWillBeSent":
            continue
        url = message["params"]["request"]["url"]
        by_page = message["params"].get("documentURL") == page_url
        if (by_page and url != page_url) or url.split(":", 1)[0] in ("http", "https", "ws", "wss", "ftp"):
            urls.append(url)
    return urls


def check_page(driver, page_url, reports, failures):
    driver.get_log("performance")
    driver.get_log("browser")
    driver.get(page_url)
    errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "ERROR")]
    failures.check(not errors, f"console errors: {errors}")
    others = requests_beyond(driver, page_url)
    failures.check(not others, f"requests beyond the page: {others}")
    resources = driver.execute_script("return performance.getEntriesByType('resource').map(e => e.name)")
    failures.check(resources == [], f"resources loaded: {resources}")

    # The counts are the JSON report's.
    rows = driver.find_elements(By.CSS_SELECTOR, "#set-table tbody tr")
    failures.check(len(rows) == len(reports), f"{len(rows)} rows for {len(reports)} sets")
    want = {}
    for report in reports:
        code = str(report["outcome"]["code"])
        want[code] = want.get(code, 0) + 1
    got = {cell.get_attribute("data-code"): int(cell.text)
           for cell in driver.find_elements(By.CSS_SELECTOR, "#outcomes td[data-code]")}
    failures.check(got == want, f"outcomes by code {got}, the JSON report's {want}")
    for row, report in zip(rows, reports):
        failures.check(row.get_attribute("data-code") == str(report["outcome"]["code"]),
                       f"row {row.get_attribute('data-n')}: outcome {row.get_attribute('data-code')}")
    fingerprints = {c["sha256"] for r in reports for c in r["certificates"] if c.get("sha256")}
    entries = driver.find_elements(By.CSS_SELECTOR, "#certificates .cert")
    failures.check(len(entries) == len(fingerprints),
                   f"{len(entries)} certificate entries for {len(fingerprints)} distinct certificates")

    # No name or id became markup: one script (the page's), no element
    # from a certificate, and the hostile id shown as its text.
    failures.check(len(driver.find_elements(By.TAG_NAME, "script")) == 1, "a second script element")
    failures.check(not driver.find_elements(By.CSS_SELECTOR, "body b, body img"), "markup from a name")
    failures.check(driver.execute_script("return window.alerted === undefined"), "a script ran")
    failures.check("<script>alert('x')</script>" in driver.find_element(By.ID, "set-table").text,
                   "the hostile id is not shown as text")

    # Filtering by a finding id shows exactly the sets that carry it.
    finding = Select(driver.find_element(By.ID, "filter-finding"))
    offered = [option.get_attribute("value") for option in finding.options if option.get_attribute("value")]
    all_ids = set().union(*(finding_ids(report) for report in reports))
    failures.check(set(offered) == all_ids, f"finding filter offers {sorted(offered)}, the reports hold {sorted(all_ids)}")
    for finding_id in offered:
        finding.select_by_value(finding_id)
        shown = {int(row.get_attribute("data-n")) for row in visible_rows(driver)}
        carrying = {n for n, report in enumerate(reports, 1) if finding_id in finding_ids(report)}
        failures.check(shown == carrying, f"filter {finding_id}: rows {sorted(shown)}, want {sorted(carrying)}")
    finding.select_by_value("")

    outcome = Select(driver.find_element(By.ID, "filter-outcome"))
    outcome.select_by_value("401")
    shown = {int(row.get_attribute("data-n")) for row in visible_rows(driver)}
    wanted = {n for n, report in enumerate(reports, 1) if report["outcome"]["code"] == 401}
    failures.check(shown == wanted, f"filter 401: rows {sorted(shown)}, want {sorted(wanted)}")
    outcome.select_by_value("")

    # Sorting by days left puts the expired set first.
    driver.find_element(By.CSS_SELECTOR, "th[data-sort=days]").click()
    first = driver.find_element(By.CSS_SELECTOR, "#set-table tbody tr")
    days = [report_days(report) for report in reports]
    soonest = min(range(len(reports)), key=lambda i: days[i] if days[i] is not None else float("inf")) + 1
    failures.check(first.get_attribute("data-n") == str(soonest),
                   f"sorted by days left, row {first.get_attribute('data-n')} first, want {soonest}")


def report_days(report):
    for certificate in report["certificates"]:
        if certificate["role"] == "server" and certificate["error"] is None:
            return certificate["seconds_left"]
    return None


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    fleet_maker, report, output_dir = sys.argv[1:]
    with tempfile.TemporaryDirectory() as work:
        fleet = os.path.join(work, "fleet")
        os.mkdir(fleet)
        subprocess.run([fleet_maker, fleet], check=True)
        page = os.path.join(output_dir, "fleet-page.html")
        run_report(report, fleet, "--format", "html", "--output", page)
        reports = [json.loads(line) for line in run_report(report, fleet).decode().splitlines()]
        profile = os.path.join(work, "profile")
        driver = browser(profile)
        failures = Failures()
        try:
            check_page(driver, "file://" + os.path.abspath(page), reports, failures)
            screenshot = os.path.join(output_dir, "fleet-page.png")
            driver.get("file://" + os.path.abspath(page))
            driver.save_screenshot(screenshot)
            print(f"screenshot: {screenshot}")
        finally:
            driver.quit()
    for message in failures.messages:
        print(f"FAIL: {message}")
    if failures.messages:
        return 1
    print(f"{len(reports)} sets: the page loads nothing, logs no error, and counts and filters as the JSON report")
    return 0


if __name__ == "__main__":
    sys.exit(main())
