// Shared pieces of the browser and window tests: the browser, the page's dialogs, the
// pictures they leave and the library they read.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, shellCall } from '../support/program.mjs';

export const artifacts = process.env.KESTIL_ARTIFACT_DIR ?? join(repo, 'build', 'test-artifacts');

export function artifactPath(name) {
	mkdirSync(artifacts, { recursive: true });
	return join(artifacts, name);
}

// A new library's first start shows the setup wizard. Tests of other parts mark the setup
// as done before the page loads, as a user who finished it would have, and check for updates
// by hand only: the page's own check 30 s after start would find no release server and
// show its failure in the update notice.
export async function completeSetup(origin, token) {
	const limit = { deadlineMs: 60000 };
	const current = (await shellCall(origin, token, 'POST', '/__invoke/get_app_options', {}, limit)).json();
	const options = { ...current.options, setup_started: true, setup_completed: true, update_policy: 'manual' };
	const saved = await shellCall(origin, token, 'POST', '/__invoke/set_app_options', { options, deferRescan: true }, limit);
	if (saved.status !== 200) throw new Error(`set_app_options answered ${saved.status}: ${saved.text}`);
}

// The page of "main" in the real window started for a returning user: the setup marked done
// and the page loaded again, so that no setup wizard lies over the library. `page` is the
// window's page (windowPage below).
export async function windowStartedAfterSetup(origin, token, page) {
	const started = () => eventually(async () => (await page(`document.querySelector('[data-startup="ready"]') !== null`)) === true, 'the page started', 60000);
	await started();
	await completeSetup(origin, token);
	await page(`location.reload(), true`, 'the reload');
	await new Promise((r) => setTimeout(r, 500));
	await started();
}

// The page of "main" in the real window, driven through the test-mode script route:
// `page(script, step)` resolves with the script's value. Every call has a deadline and names
// its step (the start of the script when none is given), so a WebKit that stops answering
// fails the test with what it was doing instead of holding it until the suite's limit.
export function windowPage(origin, token, deadlineMs = 20000) {
	return async (script, step) => {
		const what = step ?? `the page script ${script.length > 80 ? `${script.slice(0, 80)}…` : script}`;
		const r = await shellCall(origin, token, 'POST', '/__test/eval', { script }, { deadlineMs, step: what });
		if (r.status !== 200) throw new Error(`${what}: ${r.status} ${r.text}`);
		return r.json();
	};
}

// The Options dialog: opened from the Edit menu, saved with OK.
export async function openOptions(page) {
	await page.locator('.menu-trigger[data-menu="edit"]').click();
	await page.locator('.menu-popover [data-action="options"]').click();
	await page.locator('.options-dialog').waitFor();
}

export async function saveOptions(page) {
	await page.locator('.options-dialog .ok').click();
	await page.locator('.options-dialog').waitFor({ state: 'detached', timeout: 20000 });
}

// Rows of a query on library.db, read with Python's sqlite3 (read-only, so the writer is undisturbed).
export function queryLibrary(libraryDb, sql) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		'print(json.dumps(c.execute(sys.argv[2]).fetchall()))'
	].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb, sql], { encoding: 'utf8' }));
}

// Debian's Chromium, headless, with its own profile folder: the browser the browser tests drive.
export async function launchChromium(profile, viewport = { width: 1280, height: 820 }) {
	const { chromium } = requireFromUi('playwright-core');
	return await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport,
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
}

export const hasXvfb = spawnSync('which', ['Xvfb']).status === 0;

// An X server of its own with one screen of that size, ended after the test; resolves with its
// display name.
export async function xvfbScreen(t, width, height) {
	const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
	t.after(() => server.exitCode === null && server.kill('SIGTERM'));
	const display = await new Promise((res, rej) => {
		let text = '';
		server.stdio[3].on('data', (c) => {
			text += c;
			if (text.includes('\n')) res(`:${text.trim()}`);
		});
		server.on('exit', (code) => rej(new Error(`Xvfb ended with ${code}`)));
	});
	return display;
}
