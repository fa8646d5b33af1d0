// What the end-to-end tests read from the program's library.db, with Python's sqlite3 opened
// read-only so the program's writers are undisturbed.
import { execFileSync } from 'node:child_process';

// The media ids by file name; empty while the library is not made yet.
export function mediaIds(libraryDb) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		'print(json.dumps(dict((n, i) for i, n in c.execute("SELECT id, filename FROM media"))))'
	].join('\n');
	try {
		return JSON.parse(execFileSync('python3', ['-c', script, libraryDb], { encoding: 'utf8' }));
	} catch {
		return {};
	}
}
