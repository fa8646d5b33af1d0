// End to end through the loopback adapter: the fast index in the running program. An NTFS image
// filled with photos is mounted read-only with ntfs-3g; the page's commands tell whether a folder
// can use the fast index, switch it on (the program starts itself in helper mode, directly, since
// root can read the image), report its status and "fast-index-changed"; a scan of one root warms
// the helper up for the volume, and the first scan of another root on it then takes the helper's
// list. Its rows must be those a second program stores by walking the same folder.
//
// The second test does the same on a writable mount, as most users have one, with a FIFO, a
// socket and a device node named like photos among them: every scan after the warm-up takes the
// helper's list, also after files were added, renamed and deleted, stores the rows a walk stores,
// and SIGTERM during such a scan ends the program at once.
//
// Runs the real program: node --test tests/e2e/fast_index.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs root, FUSE, ntfs-3g,
// ImageMagick and python3; skipped where the image cannot be mounted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, copyFileSync, renameSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, serveWithEvents } from '../support/program.mjs';
import { run, unmount } from '../support/mounts.mjs';


// Every media row of a library with its folder's path, read with Python's sqlite3 (read-only).
function mediaRows(libraryDb, under) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		'rows = c.execute("SELECT f.path, m.filename, m.kind, m.size, m.mtime, m.mtime_ns, m.file_id, m.width, m.height, ' +
			'm.taken_at, m.camera FROM media m JOIN folder f ON f.id = m.folder_id ORDER BY 1, 2").fetchall()',
		'print(json.dumps([r for r in rows if r[0] == sys.argv[2] or r[0].startswith(sys.argv[2] + "/")]))'
	].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb, under], { encoding: 'utf8' }));
}

// One running program in serve mode over `libDir`.
async function startProgram(t, libDir) {
	const { app, invoke, events } = await serveWithEvents(t, { env: { ORMELA_LIB_DIR: libDir } });
	const { child, output } = app;
	const call = async (name, args = {}) => {
		const { status, text } = await invoke(name, args);
		return { status, text, json: status === 200 ? JSON.parse(text) : undefined };
	};
	// Adds `path` as a root and waits for the end of its scan; returns its "[scan] " line.
	const scanned = async (path, start = () => call('add_folder', { path })) => {
		const before = events.filter((e) => e.name === 'scan-progress' && e.payload.root === path && e.payload.finished).length;
		const reply = await start();
		assert.equal(reply.status, 200, reply.text);
		await eventually(
			() => events.filter((e) => e.name === 'scan-progress' && e.payload.root === path && e.payload.finished).length > before,
			`the end of the scan of ${path}\n${output.stderr}`
		);
		const lines = output.stderr.split('\n').filter((l) => l.startsWith(`[scan] ${path}: Stats`));
		return lines[lines.length - 1] ?? '';
	};
	return { child, output, events, call, scanned, libraryDb: join(libDir, 'library.db') };
}

// A fresh empty NTFS image in a folder of its own, and the folder to mount it on; none (the test
// skipped) where this machine lacks what the fast index needs.
function emptyVolume(t, prefix) {
	if (process.getuid() !== 0 || !existsSync('/usr/bin/ntfs-3g') || !existsSync('/dev/fuse')) {
		t.skip('needs root, FUSE and ntfs-3g');
		return null;
	}
	const work = mkdtempSync(join(tmpdir(), prefix));
	const image = join(work, 'volume.img');
	const mnt = join(work, 'mnt');
	mkdirSync(mnt);
	run('truncate', ['-s', '32M', image]);
	run('mkntfs', ['-F', '-q', '-f', image]);
	return { work, image, mnt };
}

// Mounts the volume with ntfs-3g `options`; unmounts it and removes its folder when the test
// ends. False (the test skipped) where this machine cannot mount it.
function mountForTest(t, { work, image, mnt }, options) {
	try {
		run('ntfs-3g', [...options, image, mnt]);
	} catch {
		t.skip('this machine cannot mount the image with ntfs-3g');
		return false;
	}
	t.after(() => {
		unmount(mnt);
		rmSync(work, { recursive: true, force: true });
	});
	return true;
}

test('the fast index in the running program: commands, event, warm-up and a first scan from the helper', async (t) => {
	const volume = emptyVolume(t, 'kestil-e2e-fast-');
	if (!volume) return;
	const { work, image, mnt } = volume;
	run('ntfs-3g', [image, mnt]);
	try {
		for (const root of ['A', 'B', 'C']) {
			mkdirSync(join(mnt, root, '2024'), { recursive: true });
			mkdirSync(join(mnt, `Other${root}`));
			run('convert', ['-size', '40x30', 'xc:navy', join(mnt, `Other${root}`, 'o.jpg')]);
			run('convert', ['-size', '64x48', 'xc:red', join(mnt, root, 'red.jpg')]);
			run('convert', ['-size', '32x24', 'xc:green', join(mnt, root, '2024', 'Green.JPG')]);
			run('convert', ['-size', '16x12', 'xc:blue', join(mnt, root, '2024', 'blue.png')]);
		}
	} finally {
		unmount(mnt);
	}
	if (!mountForTest(t, volume, ['-o', 'ro'])) return;

	const app = await startProgram(t, join(work, 'lib'));
	const off = { available: true, enabled: false, enabling: false, message: null };
	const on = { available: true, enabled: true, enabling: false, message: null };

	const helperChildren = () => {
		try {
			return execFileSync('ps', ['-o', 'args=', '--ppid', String(app.child.pid)], { encoding: 'utf8' });
		} catch {
			return ''; // ps lists nothing
		}
	};
	assert.equal((await app.call('fast_index_supported', { path: join(mnt, 'A') })).text, 'true');
	assert.equal((await app.call('fast_index_supported', { path: work })).text, 'false');
	assert.deepEqual((await app.call('fast_index_status')).json, off);

	// On, with no root yet: the reply and the event.
	assert.deepEqual((await app.call('set_fast_index_enabled', { enabled: true, deferScan: true })).json, on);
	await eventually(
		() => app.events.some((e) => e.name === 'fast-index-changed' && e.payload.enabled === true),
		'the fast-index-changed event'
	);
	assert.deepEqual((await app.call('fast_index_status')).json, on);
	assert.ok(helperChildren().includes('--ntfs-index-helper'), 'the program started itself in helper mode');

	// The first scan of a root on the volume walks while a warm-up has the helper read the volume;
	// the first scan of the next root there takes the helper's list. Any mount elsewhere on this
	// machine ends the helper's trust in what it read (as it must): then the fast index is switched
	// off and on, and the next pair of roots is tried.
	let candidateRoot;
	let line = '';
	for (const root of ['A', 'B', 'C']) {
		if (root !== 'A') {
			await app.call('set_fast_index_enabled', { enabled: false });
			await app.call('set_fast_index_enabled', { enabled: true, deferScan: true });
		}
		assert.match(await app.scanned(join(mnt, `Other${root}`)), /enumeration_source: "walk"/);
		await new Promise((r) => setTimeout(r, 3000)); // the warm-up's one enumeration of a tiny volume
		line = await app.scanned(join(mnt, root));
		if (/enumeration_source: "ntfs_candidates"/.test(line)) {
			candidateRoot = join(mnt, root);
			break;
		}
	}
	assert.ok(candidateRoot, `no first scan took the helper's list; last:\n${line}\n${app.output.stderr}`);
	assert.match(line, /fallback_reason: None/);
	const fromHelper = mediaRows(app.libraryDb, candidateRoot);
	assert.equal(fromHelper.length, 3, JSON.stringify(fromHelper));

	// Off: the helper ends.
	assert.deepEqual((await app.call('set_fast_index_enabled', { enabled: false })).json, off);
	await eventually(() => !helperChildren().includes('--ntfs-index-helper'), 'the helper ended');
	// Events come over their own connection, so the switch-off's event may land after the reply.
	await eventually(
		() => app.events.filter((e) => e.name === 'fast-index-changed').at(-1)?.payload.enabled === false,
		'the fast-index-changed event of the switch-off'
	);

	// The same folder walked by another program with its own library.
	const walker = await startProgram(t, join(work, 'lib-walk'));
	assert.match(await walker.scanned(candidateRoot), /enumeration_source: "walk"/);
	assert.deepEqual(fromHelper, mediaRows(walker.libraryDb, candidateRoot));
});

test('a writable mount with a FIFO, a socket and a device among the photos: fresh lists, the rows of a walk, a quick exit', async (t) => {
	const volume = emptyVolume(t, 'kestil-e2e-fast-rw-');
	if (!volume) return;
	const { work, mnt } = volume;
	if (!mountForTest(t, volume, [])) return;
	const other = join(mnt, 'Other');
	const photos = join(mnt, 'Photos');
	mkdirSync(other);
	mkdirSync(join(photos, '2024'), { recursive: true });
	mkdirSync(join(photos, 'docs'));
	// More folders than a small root has, so that every scan of Photos may take the helper's list.
	for (let i = 0; i < 33; i++) mkdirSync(join(photos, 'albums', String(i)), { recursive: true });
	run('convert', ['-size', '40x30', 'xc:navy', join(other, 'o.jpg')]);
	run('convert', ['-size', '64x48', 'xc:red', join(photos, 'red.jpg')]);
	run('convert', ['-size', '32x24', 'xc:green', join(photos, '2024', 'Green.JPG')]);
	run('convert', ['-size', '16x12', 'xc:blue', join(photos, '2024', 'blue.png')]);
	run('mkfifo', [join(photos, '2024', 'fifo.jpg')]);
	run('mknod', [join(photos, '2024', 'dev.jpg'), 'c', '1', '3']);
	run('python3', ['-c', 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])', join(photos, 'sock.jpg')]);
	execFileSync('sh', ['-c', 'echo notes > "$1"', 'sh', join(photos, 'docs', 'notes.txt')]);

	const app = await startProgram(t, join(work, 'lib'));
	const walker = await startProgram(t, join(work, 'lib-walk'));
	const counts = (line) => line.match(/folders: \d+, files: \d+/)?.[0];
	const lastFastIndexEvent = () => app.events.filter((e) => e.name === 'fast-index-changed').at(-1)?.payload;

	assert.equal((await app.call('fast_index_supported', { path: photos })).text, 'true');
	assert.deepEqual((await app.call('set_fast_index_enabled', { enabled: true, deferScan: true })).json, {
		available: true,
		enabled: true,
		enabling: false,
		message: null
	});
	assert.match(await app.scanned(other), /enumeration_source: "walk"/);
	await new Promise((r) => setTimeout(r, 3000)); // the warm-up's one enumeration of a tiny volume

	const compare = async (when, start) => {
		const fast = await app.scanned(photos, start ? () => app.call('add_folder', { path: photos }) : undefined);
		assert.match(fast, /enumeration_source: "ntfs_candidates"/, `${when}: ${fast}\n${app.output.stderr}`);
		assert.match(fast, /fallback_reason: None/, when);
		const walked = await walker.scanned(photos, start ? () => walker.call('add_folder', { path: photos }) : undefined);
		assert.match(walked, /enumeration_source: "walk"/, when);
		assert.equal(counts(fast), counts(walked), `${when}: the same folders and files are counted`);
		const rows = mediaRows(app.libraryDb, photos);
		assert.deepEqual(rows, mediaRows(walker.libraryDb, photos), when);
		assert.equal(rows.some((r) => /fifo|dev|sock/.test(r[1])), false, `${when}: special files are no photos`);
		assert.equal((await app.call('fast_index_status')).json.message, null, `${when}: nothing to report`);
		assert.equal(lastFastIndexEvent()?.message, null, `${when}: the event says the same`);
		return rows;
	};
	const first = await compare('the first scan of Photos');
	assert.deepEqual(
		first.map((r) => r[1]),
		['red.jpg', 'Green.JPG', 'blue.png']
	);

	// Between two scans, as a user would: a photo added, one renamed, one deleted, a folder renamed.
	copyFileSync(join(other, 'o.jpg'), join(photos, '2024', 'new.jpg'));
	renameSync(join(photos, 'red.jpg'), join(photos, 'docs', 'red renamed.jpg'));
	rmSync(join(photos, '2024', 'blue.png'));
	renameSync(join(photos, 'albums', '0'), join(photos, 'albums', 'zero'));
	const second = await compare('the scan after the changes', true);
	assert.deepEqual(second.map((r) => r[1]).sort(), ['Green.JPG', 'new.jpg', 'red renamed.jpg']);
	// Nothing changed since: the next scan from the helper's list stores nothing, the link of the
	// copied-in photo (a copy of Other's) checked and found as it stands.
	const third = await app.scanned(photos);
	assert.match(third, /enumeration_source: "ntfs_candidates"/, third);
	assert.match(third, /updated: 0, removed: 0,/, third);
	assert.deepEqual(mediaRows(app.libraryDb, photos), second);

	// SIGTERM while a scan of Photos (FIFO and all) is under way: the program ends at once.
	const reply = await app.call('add_folder', { path: photos });
	assert.equal(reply.status, 200, reply.text);
	const exited = new Promise((res) => app.child.on('exit', (code, signal) => res({ code, signal })));
	const sent = Date.now();
	app.child.kill('SIGTERM');
	const ended = await Promise.race([exited, new Promise((res) => setTimeout(() => res(null), 5000))]);
	const took = Date.now() - sent;
	assert.ok(ended, `still running 5 s after SIGTERM\n${app.output.stderr}`);
	assert.equal(ended.code, 0, app.output.stderr);
	assert.ok(took < 1000, `SIGTERM took ${took} ms\n${app.output.stderr}`);
	assert.doesNotMatch(app.output.stderr, /\[fast-index\] warmup/);
});
