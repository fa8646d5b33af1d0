// End to end through the running program: a root that is a disk of its own (an ext4 image on a
// loop mount). Its photos get a rating, an edit and a named face; then the disk is unmounted
// while the program runs, the program is restarted while it is away, and the disk is mounted
// again while the program runs. Every photo, id, rating, edit, face and name stays throughout;
// the page is told with "scan-failure" and the translated reason each time the disk is found
// away (by the watcher's rescan, the start-up scan and the scans the user asks for); the mount
// is noticed by itself, and the root is watched again afterwards. The same for a root below the
// mount point, whose folder goes with the disk.
//
// node --test tests/e2e/disk_away.test.mjs after scripts/build.sh (KESTIL_BIN overrides the
// program, default build/kestil). Needs root, a loop device, mkfs.ext4, ImageMagick and Debian's
// python3 with python3-onnx; skipped where the image cannot be mounted.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, serveWithEvents, stop, tempDir } from '../support/program.mjs';
import { run, unmount } from '../support/mounts.mjs';

// Everything the library holds about the photos and their faces, read with Python's sqlite3
// (read-only): the rows with their ids, rating, edit and history, the faces with their people.
function librarySnapshot(libraryDb) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		'media = c.execute("SELECT m.id, f.path, m.filename, m.rating, m.edit, h.past FROM media m JOIN folder f ' +
			'ON f.id = m.folder_id LEFT JOIN edit_history h ON h.media_id = m.id ORDER BY m.id").fetchall()',
		'faces = c.execute("SELECT x.id, x.media_id, p.name FROM face x LEFT JOIN person p ON p.id = x.person_id ' +
			'ORDER BY x.id").fetchall()',
		'print(json.dumps({"media": media, "faces": faces}))'
	].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb], { encoding: 'utf8' }));
}

// One face near the middle; `x` places it, so that no two photos are byte-identical copies.
function facePhoto(path, x) {
	execFileSync('convert', ['-size', '480x360', 'xc:rgb(128,128,128)', '-fill', 'rgb(255,160,0)',
		'-draw', `circle ${x},180 ${x + 50},180`, '-quality', '95', path]);
}

// The program in serve mode, its events, its commands and its log; kept in `started`.
async function startProgram(t, env, started) {
	const p = await serveWithEvents(t, { env });
	started.push(p.app);
	return { ...p, log: () => p.app.output.stderr };
}

// A fresh ext4 image mounted on `disk` in a new work folder, or null when the test was skipped
// (not root, or no loop mount here). `started` collects the programs; they end first when the
// test ends (the hooks run in the order they were added), so nothing holds the disk or writes
// into the folder as it is unmounted and removed, also when the test failed half-way.
function mountedDisk(t, prefix) {
	if (process.getuid() !== 0) {
		t.skip('needs root to mount a disk image');
		return null;
	}
	const work = tempDir(prefix);
	const image = join(work, 'disk.img');
	const disk = join(work, 'disk');
	mkdirSync(disk);
	const mount = () => run('mount', ['-o', 'loop', image, disk]);
	run('truncate', ['-s', '32M', image]);
	try {
		run('mkfs.ext4', ['-q', '-F', image]);
		mount();
	} catch {
		rmSync(work, { recursive: true, force: true });
		t.skip('this machine cannot mount an ext4 image on a loop device');
		return null;
	}
	const started = [];
	t.after(async () => {
		for (const app of started) await stop(app);
		unmount(disk);
		rmSync(work, { recursive: true, force: true });
	});
	return { work, disk, started, mount };
}

test('a disk that goes away keeps its photos, ids, ratings, edits and named faces until it is back', async (t) => {
	const d = mountedDisk(t, 'kestil-e2e-disk-');
	if (!d) return;
	const { work, disk, started, mount } = d;
	mkdirSync(join(disk, 'trip'));
	facePhoto(join(disk, 'ann1.jpg'), 220);
	facePhoto(join(disk, 'trip', 'ann2.jpg'), 250);
	execFileSync('convert', ['-size', '320x240', 'gradient:rgb(40,90,200)-rgb(40,200,90)', join(disk, 'trip', 'sky.jpg')]);
	const models = join(work, 'faces');
	execFileSync('/usr/bin/python3', [join(repo, 'tests/support/faces/make_face_models.py'), models]);
	const libDir = join(work, 'lib');
	const libraryDb = join(libDir, 'library.db');
	const env = { ORMELA_LIB_DIR: libDir, ORMELA_FACE_ASSETS_DIR: models };
	// What the page is told when the disk is found away, in the default language (Japanese).
	const away = `走査に失敗しました: ${disk} のあるディスクが接続されていません。接続されるまで、写真と動画はライブラリにそのまま残ります`;
	const awayNotices = (events) =>
		events.filter((e) => e.name === 'scan-failure' && e.payload.root === disk && e.payload.kind === 'scan' &&
			e.payload.message === away);

	// ---- the first run: the disk is scanned and the user works on it ----
	let p = await startProgram(t, env, started);
	await p.call('add_folder', { path: disk });
	await eventually(() => p.events.find((e) => e.name === 'scan-progress' && e.payload.root === disk && e.payload.finished),
		`the first scan of the disk\n${p.log()}`);
	assert.match(p.log(), new RegExp(`\\[scan\\] ${disk}: Stats \\{ folders: \\d+, files: 3, updated: 3, removed: 0`));
	const ids = Object.fromEntries(librarySnapshot(libraryDb).media.map(([id, , name]) => [name, id]));
	await p.call('set_rating', { ids: [ids['sky.jpg']], rating: 4 });
	assert.deepEqual(await p.call('set_edit', { id: ids['sky.jpg'], edit: { saturation: -1 }, history: { past: [{}], future: [] } }), []);
	assert.equal(await p.call('start_face_scan'), null);
	await eventually(async () => {
		const s = await p.call('face_status');
		return !s.running && s.processed === 3;
	}, `the face run\n${p.log()}`);
	const people = await p.call('list_people');
	assert.equal(people.length, 1, JSON.stringify(people));
	assert.equal(await p.call('name_person', { personId: people[0].id, name: 'Ann' }), null);
	await eventually(() => p.events.some((e) => e.name === 'people-changed'), 'people-changed after naming');
	const before = librarySnapshot(libraryDb);
	assert.equal(before.media.length, 3);
	assert.deepEqual(before.media.find(([id]) => id === ids['sky.jpg']).slice(3, 5), [4, '{"saturation":-1.0}']);
	assert.deepEqual(before.faces.map(([, media, name]) => [media, name]).sort(),
		[[ids['ann1.jpg'], 'Ann'], [ids['ann2.jpg'], 'Ann']].sort());

	// ---- the disk is unmounted while the program runs ----
	const heard = p.events.length;
	assert.ok(unmount(disk, { lazy: false }), 'the disk could not be unmounted');
	await eventually(() => awayNotices(p.events.slice(heard)).length > 0,
		`the page told that the disk is away\n${JSON.stringify(p.events.slice(heard))}\n${p.log()}`);
	assert.ok(p.log().includes(`[rescan] ${disk}: ${away}`), p.log());
	assert.ok(!/removed: [1-9]/.test(p.log()), `something was removed\n${p.log()}`);
	assert.ok(!p.log().includes('stopped watching'), p.log());
	assert.deepEqual(librarySnapshot(libraryDb), before);
	const shown = await p.call('list_people');
	assert.deepEqual(shown.map((x) => [x.name, x.face_count]), [['Ann', 2]]);
	assert.deepEqual(await stop(p.app), { code: 0, signal: null }, p.log());

	// ---- a restart while the disk is away (the notice is held for a page that connects later) ----
	p = await startProgram(t, env, started);
	await eventually(() => awayNotices(p.events).length > 0,
		`the start-up scan told that the disk is away\n${JSON.stringify(p.events)}\n${p.log()}`);
	assert.ok(p.log().includes(`[scan] ${disk}: ${away}`), p.log());
	assert.deepEqual(librarySnapshot(libraryDb), before);
	// The folder manager's and the set-up's scans, asked for by the user, find it away too.
	for (const [name, args] of [
		['apply_folder_manager', { settings: [{ path: disk, policy: 'always' }], forceScan: true }],
		['retry_setup_scans', { paths: [disk] }]
	]) {
		const asked = p.events.length;
		assert.equal(await p.call(name, args), null);
		await eventually(() => awayNotices(p.events.slice(asked)).length > 0, `${name} told that the disk is away\n${p.log()}`);
		assert.deepEqual(librarySnapshot(libraryDb), before, name);
	}
	assert.ok(!/removed: [1-9]/.test(p.log()), `something was removed\n${p.log()}`);

	// ---- the disk is mounted again while the program runs: noticed without being asked ----
	mount();
	await eventually(() => p.log().match(new RegExp(`\\[rescan\\] ${disk}: Stats \\{[^\\n]*`)),
		`the rescan of the disk that came back\n${p.log()}`);
	assert.match(p.log(), new RegExp(`\\[rescan\\] ${disk}: Stats \\{ folders: \\d+, files: 3, updated: 0, removed: 0`));
	assert.deepEqual(librarySnapshot(libraryDb), before, 'the same ids, rating, edit and named faces');
	assert.deepEqual((await p.call('list_people')).map((x) => [x.name, x.face_count]), [['Ann', 2]]);
	// And it is watched again: a photo put on the disk comes into the library by itself.
	const added = p.events.length;
	execFileSync('convert', ['-size', '64x48', 'xc:green', join(disk, 'trip', 'new.jpg')]);
	await eventually(() => p.events.slice(added).some((e) => e.name === 'scan-file-added' &&
		JSON.stringify(e.payload).includes('new.jpg')), `the new photo on the disk that came back\n${p.log()}`);
	const after = librarySnapshot(libraryDb);
	assert.deepEqual(after.media.slice(0, 3), before.media);
	assert.equal(after.media.length, 4);
	assert.deepEqual(await stop(p.app), { code: 0, signal: null }, p.log());
});

// A root below the disk's mount point (its DCIM folder) goes with the disk: the folder is missing
// rather than empty. The page is told the disk is away, nothing is removed, and when the disk is
// mounted again the root is rescanned and watched without being asked.
test('a root below the mount point of a disk that goes away is kept and watched again when the disk is back', async (t) => {
	const d = mountedDisk(t, 'kestil-e2e-disk-below-');
	if (!d) return;
	const { work, disk, started, mount } = d;
	const root = join(disk, 'DCIM');
	mkdirSync(root);
	execFileSync('convert', ['-size', '320x240', 'gradient:red-blue', join(root, 'a.jpg')]);
	execFileSync('convert', ['-size', '320x240', 'gradient:green-yellow', join(root, 'b.jpg')]);
	const libDir = join(work, 'lib');
	const libraryDb = join(libDir, 'library.db');
	const env = { ORMELA_LIB_DIR: libDir };
	const away = `走査に失敗しました: ${root} のあるディスクが接続されていません。接続されるまで、写真と動画はライブラリにそのまま残ります`;
	const awayNotices = (events) => events.filter((e) => e.name === 'scan-failure' && e.payload.root === root &&
		e.payload.kind === 'scan' && e.payload.message === away);

	let p = await startProgram(t, env, started);
	await p.call('add_folder', { path: root });
	await eventually(() => p.events.find((e) => e.name === 'scan-progress' && e.payload.root === root && e.payload.finished),
		`the first scan of the folder\n${p.log()}`);
	const ids = Object.fromEntries(librarySnapshot(libraryDb).media.map(([id, , name]) => [name, id]));
	await p.call('set_rating', { ids: [ids['a.jpg']], rating: 5 });
	const before = librarySnapshot(libraryDb);
	assert.equal(before.media.length, 2);

	// Unmounted while the program runs.
	const heard = p.events.length;
	assert.ok(unmount(disk, { lazy: false }), 'the disk could not be unmounted');
	await eventually(() => awayNotices(p.events.slice(heard)).length > 0,
		`the page told that the disk is away\n${JSON.stringify(p.events.slice(heard))}\n${p.log()}`);
	assert.deepEqual(librarySnapshot(libraryDb), before);
	assert.deepEqual(await stop(p.app), { code: 0, signal: null }, p.log());

	// Started while it is away: told again, and no watch error for the missing folder.
	p = await startProgram(t, env, started);
	await eventually(() => awayNotices(p.events).length > 0,
		`the start-up scan told that the disk is away\n${JSON.stringify(p.events)}\n${p.log()}`);
	assert.ok(!p.events.some((e) => e.name === 'scan-failure' && e.payload.kind === 'watch'), JSON.stringify(p.events));
	assert.deepEqual(librarySnapshot(libraryDb), before);

	// Mounted again: rescanned and watched without being asked.
	mount();
	await eventually(() => p.log().match(new RegExp(`\\[rescan\\] ${root}: Stats \\{[^\\n]*`)),
		`the rescan of the folder that came back\n${p.log()}`);
	assert.match(p.log(), new RegExp(`\\[rescan\\] ${root}: Stats \\{ folders: \\d+, files: 2, updated: 0, removed: 0`));
	assert.deepEqual(librarySnapshot(libraryDb), before, 'the same ids and rating');
	const added = p.events.length;
	execFileSync('convert', ['-size', '64x48', 'xc:green', join(root, 'new.jpg')]);
	await eventually(() => p.events.slice(added).some((e) => e.name === 'scan-file-added' &&
		JSON.stringify(e.payload).includes('new.jpg')), `the new photo on the disk that came back\n${p.log()}`);
	assert.ok(!/removed: [1-9]/.test(p.log()), `something was removed\n${p.log()}`);
	assert.deepEqual(await stop(p.app), { code: 0, signal: null }, p.log());
});
