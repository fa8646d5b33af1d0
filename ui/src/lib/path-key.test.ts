// Path comparison on the page: byte-exact, case-sensitive, "/" only, one trailing "/".
import { describe, expect, it } from 'vitest';
import { pathIsWithin, pathKey, samePath } from './path-key';

describe('pathKey', () => {
	it.each([
		['/home/ana/Pictures', '/home/ana/Pictures'],
		['/home/ana/Pictures/', '/home/ana/Pictures'],
		['/home/ana/Pictures//', '/home/ana/Pictures/'],
		['/', '/'],
		['', ''],
		['C:\\Photos\\', 'C:\\Photos\\']
	])('%j has the key %j', (path, key) => {
		expect(pathKey(path)).toBe(key);
	});

	it.each([
		['/a/Photos', '/a/photos', false],
		['/a/b/', '/a/b', true],
		['/a\\b', '/a/b', false],
		['/a/caf\u00e9', '/a/cafe\u0301', false],
		['/a/b', '/a/b', true]
	])('%j and %j are the same place: %s', (a, b, same) => {
		expect(samePath(a, b)).toBe(same);
	});

	it.each([
		['/a/b/c', '/a/b', true],
		['/a/b', '/a/b/', true],
		['/a/bc', '/a/b', false],
		['/A/b/c', '/a/b', false],
		['/x', '/', true],
		['relative', '/', false]
	])('%j lies within %j: %s', (path, root, within) => {
		expect(pathIsWithin(path, root)).toBe(within);
	});
});
