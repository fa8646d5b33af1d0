import { describe, expect, it } from 'vitest';
import type { RootSetting } from '$lib/backend-types';
import { effectivePolicy, governingSetting, includedRoots, inherited, watchedFolders, withPolicy } from './coverage';

const S = (path: string, policy: RootSetting['policy']): RootSetting => ({ path, policy });

describe('the governing setting of a folder is the covering one with the longest key', () => {
	const settings = [S('/home/u/Pictures', 'always'), S('/home/u/Pictures/raw', 'excluded'), S('/media/disk', 'once'), S('/', 'excluded')];
	it.each([
		['/home/u/Pictures', 'always', false],
		['/home/u/Pictures/', 'always', false],
		['/home/u/Pictures/2024/june', 'always', true],
		['/home/u/Pictures/raw', 'excluded', false],
		['/home/u/Pictures/raw/x', 'excluded', true],
		// a sibling whose name starts with the same letters is not inside
		['/home/u/Pictures raw', 'excluded', true],
		['/home/u/PicturesOld', 'excluded', true],
		// case-sensitive: another folder on Linux, covered only by "/"
		['/home/u/pictures', 'excluded', true],
		['/media/disk/a', 'once', true],
		['/tmp', 'excluded', true]
	] as const)('%s → %s (inherited %s)', (path, policy, inh) => {
		expect(effectivePolicy(path, settings)).toBe(policy);
		expect(inherited(path, settings)).toBe(inh);
	});

	it('no setting covers a folder: no policy', () => {
		expect(governingSetting('/srv', [S('/home', 'always')])).toBeNull();
		expect(effectivePolicy('/srv', [])).toBeNull();
		expect(inherited('/srv', [])).toBe(false);
	});

	it('a parent set to "always" and an own "excluded" entry for a child: the child and its subfolders are excluded', () => {
		const list = withPolicy([S('/p', 'always')], '/p/c', 'excluded');
		expect(effectivePolicy('/p/c/d', list)).toBe('excluded');
		expect(effectivePolicy('/p/other', list)).toBe('always');
	});
});

describe('choosing a policy replaces the entries of that folder and appends the choice', () => {
	it.each([
		['the same path', [S('/a', 'once'), S('/b', 'always')], '/a', [S('/b', 'always'), S('/a', 'always')]],
		['a trailing slash', [S('/a/', 'once'), S('/b', 'once')], '/a', [S('/b', 'once'), S('/a', 'always')]],
		['two entries of one folder', [S('/a', 'once'), S('/a/', 'excluded')], '/a', [S('/a', 'always')]],
		// Linux keys: letter case and backslashes make other folders
		['another letter case', [S('/A', 'once')], '/a', [S('/A', 'once'), S('/a', 'always')]],
		['a backslash', [S('/a\\b', 'once')], '/a/b', [S('/a\\b', 'once'), S('/a/b', 'always')]],
		['a new folder', [], '/n', [S('/n', 'always')]]
	] as const)('%s', (_, before, path, after) => {
		const list = [...before];
		expect(withPolicy(list, path, 'always')).toEqual(after);
		expect(list).toEqual(before);
	});

	it('"excluded" stays in the list as an entry', () => {
		expect(withPolicy([S('/a', 'always')], '/a', 'excluded')).toEqual([S('/a', 'excluded')]);
	});
});

describe('lists derived from the settings', () => {
	it('watched folders are the "always" entries in list order', () => {
		expect(watchedFolders([S('/a', 'always'), S('/b', 'once'), S('/c', 'always'), S('/d', 'excluded')])).toEqual([S('/a', 'always'), S('/c', 'always')]);
	});

	it.each([
		['none', null, []],
		['excluded left out', [S('/a', 'excluded'), S('/b', 'once')], ['/b']],
		['one per folder, the later path at the earlier place', [S('/a', 'once'), S('/b', 'always'), S('/a/', 'always')], ['/a/', '/b']],
		['letter case makes two roots', [S('/a', 'once'), S('/A', 'once')], ['/a', '/A']]
	] as const)('included roots: %s', (_, settings, roots) => {
		expect(includedRoots(settings as RootSetting[] | null)).toEqual(roots);
	});
});
