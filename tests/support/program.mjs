// Starting the program under test for the browser, window and end-to-end tests: its
// environment, its start line, calls into it, stopping it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { listenEvents } from './events.mjs';

export const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
// playwright-core is a development package of the page project.
export const requireFromUi = createRequire(join(repo, 'ui', 'package.json'));

// KESTIL_BIN names another program to run in place of either.
const kestil = process.env.KESTIL_BIN ?? join(repo, 'build', 'kestil');
// The shell with a small fake command handler, for the tests of the shell alone.
export const testHost = process.env.KESTIL_BIN ?? join(repo, 'build', 'tests', 'browser', 'shell_test_host');

// What serve mode prints once it listens: the address and the token of the page.
const SERVING = /^\[startup\] serving (http:\/\/127\.0\.0\.1:(\d+))\/\?token=([A-Za-z0-9._~-]+)\n/m;
// What the window prints on stderr once the page is served to it.
const PAGE_SERVED = /\[startup\] page served at (http:\/\/127\.0\.0\.1:\d+)\//;

export function tempDir(prefix) {
	return mkdtempSync(join(tmpdir(), prefix));
}

// A browser profile folder, removed when this test process exits: a test's after hooks run in the
// order they were added, so one added before the browser was launched would remove the profile
// under the running browser.
export function browserProfile() {
	const dir = tempDir('kestil-chromium-');
	process.once('exit', () => rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }));
	return dir;
}

// This process's environment with `extra` over it; a variable given as undefined is left out.
function cleanEnv(extra) {
	const env = { ...process.env, ...extra };
	for (const [k, v] of Object.entries(extra)) if (v === undefined) delete env[k];
	return env;
}

// Starts `program` and resolves `line` with the first match of `pattern` in `stream`; it
// fails at once if the program ends first. Every line of output is kept for failure messages.
function start({ program = kestil, args = [], env, stream = 'stdout', pattern, deadlineMs = 60000 }) {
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

// POST /__invoke/<name> with `args` as its JSON body (none when undefined).
function invoker(origin, token) {
	return (name, args) => shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
}

// The program in serve mode: no display, a token of its own unless `env` gives one. `ready`
// resolves with the address of its start line and an `invoke(name, args)` for commands.
export function serve({ program, args = ['--serve-http'], env = {}, deadlineMs } = {}) {
	const run = start({
		program,
		args,
		env: cleanEnv({ DISPLAY: undefined, WAYLAND_DISPLAY: undefined, ORMELA_HTTP_TOKEN: undefined, ...env }),
		pattern: SERVING,
		deadlineMs
	});
	run.ready = run.line.then(([, origin, port, token]) => ({ origin, port: Number(port), token, invoke: invoker(origin, token) }));
	return run;
}

// The program in serve mode for one test, stopped when the test ends: its event stream read into
// `events` from the start, and `call(name, args)`, which expects 200 and gives the parsed reply.
export async function serveWithEvents(t, { env = {} } = {}) {
	const app = serve({ env });
	t.after(() => stop(app));
	const { origin, token, invoke } = await app.ready;
	const events = [];
	const abort = new AbortController();
	t.after(() => abort.abort());
	await listenEvents(origin, token, events, abort.signal);
	const call = async (name, args = {}) => {
		const { status, text } = await invoke(name, args);
		if (status !== 200) throw new Error(`${name} answered ${status}: ${text}`);
		return JSON.parse(text);
	};
	return { app, origin, token, invoke, events, call };
}

// The program with its window on the display of this process, the page served with `token`.
// `ready` resolves as serve()'s does.
export function openWindow({ program, token, env = {} }) {
	const run = start({
		program,
		env: cleanEnv({
			ORMELA_HTTP_TOKEN: token,
			WAYLAND_DISPLAY: undefined,
			WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
			WEBKIT_DISABLE_COMPOSITING_MODE: '1',
			...env
		}),
		stream: 'stderr',
		pattern: PAGE_SERVED
	});
	run.ready = run.line.then(([, origin]) => ({ origin, token, invoke: invoker(origin, token) }));
	return run;
}

// Sends `signal` unless the program has ended, and resolves with how it ended ({code, signal}).
// A program that has not ended `deadlineMs` later is killed, and the wait fails saying so.
export async function stop(run, signal = 'SIGTERM', deadlineMs = 60000) {
	if (run.child.exitCode === null && run.child.signalCode === null) run.child.kill(signal);
	try {
		return await withDeadline(run.exited, deadlineMs, `the program's end after ${signal}`);
	} catch (e) {
		run.child.kill('SIGKILL');
		await run.exited;
		throw e;
	}
}

// `promise`, or a failure naming `step` when it has not settled within `ms`.
export async function withDeadline(promise, ms, step) {
	let timer;
	const late = new Promise((_, reject) => {
		timer = setTimeout(() => reject(new Error(`no answer within ${ms} ms: ${step}`)), ms);
	});
	try {
		return await Promise.race([promise, late]);
	} finally {
		clearTimeout(timer);
	}
}

// A call into the program. With `deadlineMs` the call (reply and body) must end in time or it
// fails naming `step` (the path when no step is given); without, it waits as long as it takes.
export async function shellCall(origin, token, method, path, body, { deadlineMs, step } = {}) {
	const signal = deadlineMs ? AbortSignal.timeout(deadlineMs) : undefined;
	try {
		const res = await fetch(origin + path, {
			method,
			headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body),
			signal
		});
		const text = await res.text();
		return { status: res.status, text, json: () => JSON.parse(text) };
	} catch (e) {
		if (e.name === 'TimeoutError') throw new Error(`no answer within ${deadlineMs} ms: ${step ?? `${method} ${path}`}`);
		throw e;
	}
}

// Polls `check` until it returns a truthy value. The deadline also ends a check that does not
// return: the failure names `what` either way.
export async function eventually(check, what, deadlineMs = 60000) {
	const end = Date.now() + deadlineMs;
	while (Date.now() < end) {
		const last = await withDeadline(Promise.resolve().then(check), Math.max(1, end - Date.now()), `never happened: ${what}`);
		if (last) return last;
		await new Promise((r) => setTimeout(r, 100));
	}
	throw new Error(`never happened: ${what}`);
}
