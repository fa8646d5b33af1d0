#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds, and runs every test: the C++ suites
# (CTest), the page's tests (Vitest) and type check (svelte-check), the browser tests
# against serve mode (Chromium), the window smoke test under Xvfb and the orderly-shutdown
# check of the real program. Runs them all; exits non-zero if any failed.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh Release build
# Debian's interpreter sees the auto-tag worker's packages (python3-torch and the rest).
export ORMELA_AUTO_TAG_PYTHON=/usr/bin/python3

status=0
python3 scripts/check-includes.py || status=1
(cd build && ctest --output-on-failure -j "$(nproc)") || status=1
(cd ui && npm test --silent) || status=1
(cd ui && npm run check --silent) || status=1
# The browser, window and end-to-end suites, a few at a time (each starts its own programs in
# its own folders), the longest first; those that read the screen or mount disks run one after
# another.
scripts/run-suites.sh <<'SUITES' || status=1
serial: xvfb-run -a node --test tests/browser/window_smoke.test.mjs
serial: xvfb-run -a node --test tests/browser/window_video.test.mjs
serial: xvfb-run -a node --test tests/browser/window_edit.test.mjs
serial: xvfb-run -a node --test tests/browser/window_roads.test.mjs
serial: xvfb-run -a node --test tests/browser/window_focus_ring.test.mjs
serial: node --test tests/browser/window_size.test.mjs
serial: node --test tests/browser/window_start_failure.test.mjs
serial: node --test tests/e2e/disk_away.test.mjs
serial: node --test tests/e2e/fast_index.test.mjs
node --test tests/e2e/export_kill.test.mjs
node --test tests/browser/auto_tags.test.mjs
node --test tests/e2e/foreign_changes.test.mjs
node --test tests/e2e/auto_tag_scan.test.mjs
node --test tests/e2e/auto_tag_prepare.test.mjs
node --test tests/browser/page_looks.test.mjs
node --test tests/browser/setup_flow.test.mjs
node --test tests/browser/library_menu_status.test.mjs
node --test tests/browser/viewer.test.mjs
node --test tests/browser/library_view.test.mjs
node --test tests/browser/serve.test.mjs
node --test tests/browser/page_foundation.test.mjs
node --test tests/browser/people_panel.test.mjs
node --test tests/browser/people_without_models.test.mjs
node --test tests/browser/duplicate_removal.test.mjs
node --test tests/browser/edited_grid.test.mjs
node --test tests/browser/edit_export_print.test.mjs
node --test tests/browser/update_flow.test.mjs
node --test tests/browser/page_roads.test.mjs
tests/e2e/lifecycle_sigterm.sh build/kestil
node --test tests/e2e/scan_progress.test.mjs
node --test tests/e2e/hostile_sidecars.test.mjs
node --test tests/e2e/own_writes.test.mjs
node --test tests/e2e/startup_failures.test.mjs
node --test tests/e2e/command_line.test.mjs
node --test tests/e2e/loopback_hardening.test.mjs
node --test tests/e2e/media_serving.test.mjs
node --test tests/e2e/export_print.test.mjs
node --test tests/e2e/duplicate_review.test.mjs
node --test tests/e2e/auto_tag_status.test.mjs
node --test tests/e2e/face_people.test.mjs
node --test tests/e2e/face_ids_restart.test.mjs
node --test tests/e2e/auto_tag_store.test.mjs
node --test tests/e2e/edit_roads.test.mjs
node --test tests/e2e/update_install.test.mjs
node --test tests/e2e/installed_tree.test.mjs
SUITES
if [ "$status" -ne 0 ]; then
  echo "[test] some tests failed"
fi
exit "$status"
