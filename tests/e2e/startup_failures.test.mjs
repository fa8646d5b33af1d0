// End to end with the real program in serve mode and Chromium: a folder whose sidecar is damaged is
// scanned at start, before any page listens. The page that connects afterwards still shows the
// failure notice naming that folder; after a reload it does not show it again, and nothing the
// page does makes the program scan again.
//
// Runs the real program: node --test tests/e2e/startup_failures.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serve, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, launchChromium } from '../browser/harness.mjs';

const catalogue = JSON.parse(readFileSync(join(repo, 'common', 'catalogue', 'messages.json'), 'utf8'));

test('a scan failure from before the page listened is shown once', { timeout: 180000 }, async (t) => {
	const work = tempDir('kestil-e2e-startup-failures-');
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	const damaged = join(photos, 'damaged');
	for (const [folder, colour] of [['damaged', 'red'], ['good', 'blue']]) {
		mkdirSync(join(photos, folder), { recursive: true });
		execFileSync('convert', ['-size', '32x24', `xc:${colour}`, join(photos, folder, 'a.jpg')]);
	}
	writeFileSync(join(damaged, '.ormela-vesk.json'), '{"files":{"a.jpg":{"rating":');
	mkdirSync(libDir);
	writeFileSync(join(libDir, 'roots.json'), JSON.stringify({ version: 1, roots: [{ path: photos, policy: 'always' }] }));

	const run = serve({ env: { ORMELA_LIB_DIR: libDir } });
	t.after(() => stop(run));
	const { origin, token } = await run.ready;
	const scans = () => run.output.stderr.split('\n').filter((l) => /^\[scan\] .*photos: Stats \{/.test(l));

	// The start-up scan ends, and with it the failure's event, before the page is opened.
	await eventually(() => scans().length === 1, `the end of the start-up scan\n${run.output.stderr}`);
	assert.match(run.output.stderr, new RegExp(`^\\[scan\\] sidecar of ${damaged} not imported: `, 'm'));
	await new Promise((r) => setTimeout(r, 1000));
	await completeSetup(origin, token);

	const context = await launchChromium(profile);
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	// Every failure notice the page puts up, counted as it appears.
	await page.addInitScript(() => {
		window.__failureNotices = 0;
		new MutationObserver((records) => {
			for (const r of records)
				for (const n of r.addedNodes)
					if (n instanceof Element && (n.matches('.scan-error') || n.querySelector('.scan-error'))) window.__failureNotices += 1;
		}).observe(document, { childList: true, subtree: true });
	});
	const notices = () => page.evaluate(() => window.__failureNotices);

	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	const notice = page.locator('.notice.scan-error');
	await notice.waitFor({ timeout: 10000 });
	const text = await notice.innerText();
	assert.ok(text.includes(damaged), text);
	const reason = catalogue['indexer.sidecar_not_imported'].ja.split('（')[0];
	assert.ok(text.includes(reason), text);
	await page.screenshot({ path: artifactPath('startup-failure-notice.png') });
	assert.equal(await notices(), 1);

	// A reload listens afresh: the failure was told already and is not told again.
	await page.reload();
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	await new Promise((r) => setTimeout(r, 3000));
	assert.equal(await notices(), 0, 'the failure notice came back after the reload');
	assert.equal(await notice.count(), 0);

	assert.deepEqual(pageErrors, []);
	assert.equal(scans().length, 1, `the page made the program scan again\n${run.output.stderr}`);
	const end = await stop(run);
	assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
});
