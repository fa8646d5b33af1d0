// Shared pieces of the browser and window tests: starting the program under test,
// reading its start line, calling the shell with the main token, stopping it.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// playwright-core is a development package of the page project.
export const requireFromUi = createRequire(join(repo, 'ui', 'package.json'));

// The program under test: the application once it serves the page, until then the
// shell's own test host.
export const program = process.env.KESTIL_BIN ?? join(repo, 'build', 'tests', 'browser', 'shell_test_host');
export const artifacts = process.env.KESTIL_ARTIFACT_DIR ?? join(repo, 'build', 'test-artifacts');

export function tempDir(prefix) {
	return mkdtempSync(join(tmpdir(), prefix));
}

export function artifactPath(name) {
	mkdirSync(artifacts, { recursive: true });
	return join(artifacts, name);
}

// Starts the program and resolves with the first line of `stream` that matches `pattern`.
// Every line of output is kept for failure messages.
export function start({ args = [], env, stream = 'stdout', pattern, deadlineMs = 60000 }) {
	const child = spawn(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
	const output = { stdout: '', stderr: '' };
	const exited = new Promise((res) => child.on('exit', (code, signal) => res({ code, signal })));
	const line = new Promise((res, rej) => {
		const timer = setTimeout(() => rej(new Error(`no start line within ${deadlineMs} ms:\n${output.stdout}\n${output.stderr}`)), deadlineMs);
		for (const name of ['stdout', 'stderr']) {
			child[name].setEncoding('utf8');
			child[name].on('data', (chunk) => {
				output[name] += chunk;
				if (name !== stream) return;
				const m = output[name].match(pattern);
				if (m) {
					clearTimeout(timer);
					res(m);
				}
			});
		}
		child.on('exit', (code) => {
			clearTimeout(timer);
			rej(new Error(`exited with ${code} before starting:\n${output.stdout}\n${output.stderr}`));
		});
	});
	return { child, output, exited, line };
}

export async function stop(run) {
	if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill('SIGTERM');
	return await run.exited;
}

export async function shellCall(origin, token, method, path, body) {
	const res = await fetch(origin + path, {
		method,
		headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
		body: body === undefined ? undefined : JSON.stringify(body)
	});
	const text = await res.text();
	return { status: res.status, text, json: () => JSON.parse(text) };
}

// Polls `check` until it returns a truthy value; the deadline only stops a hang.
export async function eventually(check, what, deadlineMs = 60000) {
	const end = Date.now() + deadlineMs;
	let last;
	while (Date.now() < end) {
		last = await check();
		if (last) return last;
		await new Promise((r) => setTimeout(r, 100));
	}
	throw new Error(`never happened: ${what}`);
}

// Reads the Server-Sent Events of /__events into `events` ({name, payload}) until `signal` aborts.
export async function listenEvents(origin, token, events, signal) {
	const res = await fetch(`${origin}/__events`, { headers: { 'X-Kestil-Token': token }, signal });
	if (res.status !== 200) throw new Error(`the event stream answered ${res.status}`);
	const decoder = new TextDecoder();
	let buffer = '';
	(async () => {
		try {
			for await (const chunk of res.body) {
				buffer += decoder.decode(chunk, { stream: true });
				let end;
				while ((end = buffer.indexOf('\n\n')) >= 0) {
					const frame = buffer.slice(0, end);
					buffer = buffer.slice(end + 2);
					const name = frame.match(/^event: (.*)$/m)?.[1];
					const data = [...frame.matchAll(/^data: (.*)$/gm)].map((m) => m[1]).join('\n');
					if (name) events.push({ name, payload: JSON.parse(data) });
				}
			}
		} catch {
			// aborted, or the program ended
		}
	})();
}

// A new library's first start shows the setup wizard. Tests of other parts mark the setup
// as done before the page loads, as a user who finished it would have, and check for updates
// by hand only: the page's own check 30 s after start would find no release server and
// show its failure in the update notice.
export async function completeSetup(origin, token) {
	const current = (await shellCall(origin, token, 'POST', '/__invoke/get_app_options', {})).json();
	const options = { ...current.options, setup_started: true, setup_completed: true, update_policy: 'manual' };
	const saved = await shellCall(origin, token, 'POST', '/__invoke/set_app_options', { options, deferRescan: true });
	if (saved.status !== 200) throw new Error(`set_app_options answered ${saved.status}: ${saved.text}`);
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

export function cleanEnv(extra) {
	const env = { ...process.env, ...extra };
	for (const [k, v] of Object.entries(extra)) if (v === undefined) delete env[k];
	return env;
}

export { rmSync };
