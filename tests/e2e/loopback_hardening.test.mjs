// The real program in serve mode against clients that misbehave: JSON nested without end
// sent to the library commands, a head with bare line feeds, a flood of idle connections
// with a slow one among them, and the token's travel (never a cookie; picture addresses
// carry it in their path).
//
// node --test tests/e2e/loopback_hardening.test.mjs after scripts/build.sh (KESTIL_BIN
// overrides the program, default build/kestil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { serve, shellCall, stop, tempDir } from '../support/program.mjs';

// Opens a socket to the server; resolves once connected.
function openSocket(port) {
	return new Promise((res, rej) => {
		const s = connect(port, '127.0.0.1', () => res(s));
		s.on('error', rej);
	});
}

// Sends `text` and resolves with everything read until the server closes, or at the deadline.
function exchange(port, text, deadlineMs = 5000) {
	return new Promise((res) => {
		const s = connect(port, '127.0.0.1', () => s.write(text));
		let got = '';
		const timer = setTimeout(() => {
			s.destroy();
			res({ text: got, closed: false });
		}, deadlineMs);
		s.setEncoding('latin1');
		s.on('data', (d) => (got += d));
		s.on('error', () => {});
		s.on('close', () => {
			clearTimeout(timer);
			res({ text: got, closed: true });
		});
	});
}

test('the loopback server stands up to clients that misbehave', async (t) => {
	const dataDir = tempDir('kestil-hardening-');
	t.after(() => rmSync(dataDir, { recursive: true, force: true }));
	const run = serve({ env: { ORMELA_LIB_DIR: join(dataDir, 'lib') } });
	t.after(() => stop(run));
	const { origin, port, token } = await run.ready;

	await t.test('JSON nested 60,000 deep is refused by the library commands, which keep serving', async () => {
		const deep = `{"filter":${'['.repeat(60000)}${']'.repeat(60000)}}`;
		for (const command of ['grid', 'timeline', 'folders']) {
			const res = await fetch(`${origin}/__invoke/${command}`, {
				method: 'POST',
				headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
				body: deep
			});
			assert.equal(res.status, 400, command);
			assert.equal(await res.text(), 'the request body nests deeper than 64 levels');
		}
		const grid = await shellCall(origin, token, 'POST', '/__invoke/grid', { filter: {} });
		assert.equal(grid.status, 200, grid.text);
		assert.equal(run.child.exitCode, null, run.output.stderr);
	});

	await t.test('a head whose lines end in bare line feeds gets 400 at once', async () => {
		const began = Date.now();
		const reply = await exchange(port, `GET / HTTP/1.1\nHost: 127.0.0.1:${port}\n\n`);
		assert.match(reply.text, /^HTTP\/1\.1 400 /);
		assert.ok(Date.now() - began < 2000, `answered after ${Date.now() - began} ms`);
	});

	await t.test('idle and slow connections at the limit do not lock out the page', async (st) => {
		const sockets = [];
		st.after(() => sockets.forEach((s) => s.destroy()));
		for (let i = 0; i < 140; i++) {
			const s = await openSocket(port);
			s.on('error', () => {});
			sockets.push(s);
		}
		const slow = sockets[0];
		slow.write('GET / HTTP/1.1\r\nX-Slow: ');
		const drip = setInterval(() => slow.write('a'), 500);
		st.after(() => clearInterval(drip));
		await new Promise((r) => setTimeout(r, 300));
		for (let i = 0; i < 3; i++) {
			const began = Date.now();
			const reply = await shellCall(origin, token, 'POST', '/__invoke/grid', { filter: {} });
			assert.equal(reply.status, 200, reply.text);
			assert.ok(Date.now() - began < 2000, `served after ${Date.now() - began} ms`);
		}
	});

	await t.test('the token never travels in a cookie; picture addresses carry it in their path', async () => {
		const first = await fetch(`${origin}/?token=${token}`);
		assert.equal(first.status, 200);
		assert.equal(first.headers.get('set-cookie'), null);
		// The page's files load without a token, so a reload of "/" works.
		assert.equal((await fetch(`${origin}/`)).status, 200);
		assert.equal((await fetch(`${origin}/thumb/1`)).status, 401);
		const cookie = await fetch(`${origin}/__invoke/grid`, {
			method: 'POST',
			headers: { Cookie: `kestil_token_${port}=${token}`, 'Content-Type': 'application/json' },
			body: '{}'
		});
		assert.equal(cookie.status, 401);
		const picture = await fetch(`${origin}/t/${token}/thumb/1`);
		assert.ok(![401, 403].includes(picture.status), `${picture.status} ${await picture.text()}`);
		assert.equal((await fetch(`${origin}/t/not-our-token-at-all/thumb/1`)).status, 403);
	});

	const end = await stop(run);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${run.output.stderr}`);
});
