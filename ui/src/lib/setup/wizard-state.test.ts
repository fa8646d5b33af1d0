// The setup wizard's state: which choices are complete, the texts of its buttons and
// hints by state, the fast-index check, finishing and leaving with the language.
import { describe, expect, it, vi } from 'vitest';
import type { RootSetting } from '$lib/backend-types';
import { cloneOptions, defaultOptions, PHOTO_TYPE_CHOICES, VIDEO_TYPE_CHOICES, type AppOptions } from '$lib/options';
import { WizardState, type WizardDeps } from './wizard-state.svelte';

function setup(over: Partial<WizardDeps> = {}) {
	const options = cloneOptions(defaultOptions);
	const locales: string[] = [];
	let stored = 'ja';
	const deps: WizardDeps = {
		options,
		onfinish: vi.fn(async () => {}),
		onlater: vi.fn(),
		setLocale: (l) => locales.push(l),
		storedLocale: () => stored,
		fastIndexSupported: vi.fn(async (p: string) => p.startsWith('/ntfs')),
		shownError: (e) => String(e),
		...over
	};
	const w = new WizardState(deps);
	return { w, deps, options, locales, setStored: (l: string) => (stored = l) };
}

const S = (path: string, policy: RootSetting['policy']): RootSetting => ({ path, policy });
const flush = () => new Promise((r) => setTimeout(r, 0));

function noTypes(o: AppOptions, types: readonly (readonly [string, string])[]) {
	for (const [k] of types) (o.formats as Record<string, boolean>)[k] = false;
}

describe('what is chosen', () => {
	type Case = [string, (o: AppOptions) => void, boolean, boolean];
	it.each<Case>([
		['the defaults', () => {}, true, true],
		['pictures off, videos on', (o) => (o.scan_photos = false), false, true],
		['pictures and videos off', (o) => ((o.scan_photos = false), (o.formats.video = false)), false, false],
		['every picture type off, videos off', (o) => (noTypes(o, PHOTO_TYPE_CHOICES), (o.formats.video = false)), false, false],
		['videos on without a video type, pictures off', (o) => ((o.scan_photos = false), noTypes(o, VIDEO_TYPE_CHOICES)), false, false],
		['only .dng', (o) => (noTypes(o, PHOTO_TYPE_CHOICES), (o.formats.dng = true), (o.formats.video = false)), true, true]
	])('%s: pictures %s, valid %s', (_, change, pictures, valid) => {
		const { w } = setup();
		change(w.working);
		expect(w.picturesChosen).toBe(pictures);
		expect(w.choiceValid).toBe(valid);
		if (!valid) {
			expect(w.quietDisabled).toBe(true);
			expect(w.primaryDisabled).toBe(true);
		}
	});

	it('with every picture type off the auto-tag hint asks for picture types, and the value is kept', () => {
		const { w } = setup();
		w.working.auto_tag_on_first_scan = true;
		expect(w.autoTagHint).toBe('setup.autoTagsHint');
		noTypes(w.working, PHOTO_TYPE_CHOICES);
		expect(w.autoTagHint).toBe('setup.photoFormatRequired');
		expect(w.working.auto_tag_on_first_scan).toBe(true);
	});
});

describe('the folder list and the buttons', () => {
	type Case = [string, RootSetting[] | null, string, boolean, string, { key: string; params?: object }];
	it.each<Case>([
		['no list yet', null, 'setup.startWithoutImport', true, 'setup.chooseFolderHint', { key: 'setup.chooseFolderHint' }],
		['two included', [S('/a', 'always'), S('/b', 'once'), S('/a/x', 'excluded')], 'setup.saveWithoutScan', false, '', { key: 'setup.folderCount', params: { count: 2 } }],
		['all excluded', [S('/a', 'excluded')], 'setup.saveExclusions', true, '', { key: 'setup.folderCount', params: { count: 0 } }]
	])('%s', (_, folders, quiet, primaryDisabled, __, folderText) => {
		const { w } = setup();
		if (folders) w.confirmFolders(folders);
		expect(w.quietLabel).toBe(quiet);
		expect(w.quietDisabled).toBe(false);
		expect(w.primaryDisabled).toBe(primaryDisabled);
		expect(w.folderText).toEqual(folderText);
	});

	it('confirming the Folder Manager closes it and keeps a copy of the list', () => {
		const { w } = setup();
		const list = [S('/a', 'once')];
		w.openManager();
		w.confirmFolders(list);
		expect(w.managerOpen).toBe(false);
		expect(w.folders).toEqual(list);
		expect(w.folders![0]).not.toBe(list[0]);
	});
});

describe('the fast-index hint', () => {
	it('asks for folders, checks them all at once, and counts the supported ones', async () => {
		const { w, deps } = setup();
		expect(w.fastIndexHint).toEqual({ key: 'setup.fastIndexChooseRoot' });
		w.confirmFolders([S('/ntfs/a', 'always'), S('/home/b', 'once'), S('/ntfs/c', 'excluded')]);
		await flush();
		// the option is off: no check, and the hint says so rather than waiting for one
		expect(deps.fastIndexSupported).not.toHaveBeenCalled();
		expect(w.fastIndexHint).toEqual({ key: 'setup.fastIndexOff' });
		w.setFastIndex(true);
		expect(w.fastIndexHint).toEqual({ key: 'setup.fastIndexChecking' });
		await flush();
		expect(deps.fastIndexSupported).toHaveBeenCalledTimes(2);
		expect(w.fastIndexHint).toEqual({ key: 'setup.fastIndexAvailable', params: { count: 1 } });
	});

	it('a failed question counts as unsupported', async () => {
		const { w } = setup({ fastIndexSupported: async () => Promise.reject('`fast_index_supported` is not available in this build') });
		w.working.fast_index_preferred = true;
		w.confirmFolders([S('/ntfs/a', 'always')]);
		await flush();
		expect(w.fastIndexHint).toEqual({ key: 'setup.fastIndexUnavailable' });
	});
});

describe('finishing and leaving', () => {
	it('hands copies of the options and the list with the scan flag', async () => {
		const { w, deps } = setup();
		w.confirmFolders([S('/a', 'always')]);
		w.working.detect_duplicates = false;
		await w.finish(true);
		const [options, settings, scan] = (deps.onfinish as ReturnType<typeof vi.fn>).mock.calls[0];
		expect(options.detect_duplicates).toBe(false);
		expect(options).not.toBe(w.working);
		expect(settings).toEqual([S('/a', 'always')]);
		expect(scan).toBe(true);
	});

	it('the import button does nothing without an included folder; the quiet one saves without a list', async () => {
		const { w, deps } = setup();
		await w.finish(true);
		expect(deps.onfinish).not.toHaveBeenCalled();
		await w.finish(false);
		expect(deps.onfinish).toHaveBeenCalledWith(expect.anything(), null, false);
	});

	it('a failure keeps the wizard with the reason and puts the stored language back', async () => {
		const { w, locales } = setup({ onfinish: async () => Promise.reject('No folders were chosen for import.') });
		w.open();
		w.chooseLocale('en');
		await w.finish(false);
		expect(w.error).toBe('No folders were chosen for import.');
		expect(w.working.locale).toBe('ja');
		expect(locales).toEqual(['ja', 'en', 'ja']);
		expect(w.saving).toBe(false);
	});

	it('the language follows the choice at once; leaving restores the stored one', () => {
		const { w, deps, locales, setStored } = setup();
		w.open();
		w.chooseLocale('en');
		setStored('ja');
		w.leave();
		expect(locales).toEqual(['ja', 'en', 'ja']);
		expect(deps.onlater).toHaveBeenCalledOnce();
	});

	it('nothing leaves or finishes twice while saving', async () => {
		let release!: () => void;
		const { w, deps } = setup({ onfinish: vi.fn(() => new Promise<void>((r) => (release = r))) });
		const first = w.finish(false);
		await w.finish(false);
		w.leave();
		expect(deps.onfinish).toHaveBeenCalledOnce();
		expect(deps.onlater).not.toHaveBeenCalled();
		expect(w.quietLabel).toBe('setup.saving');
		expect(w.primaryLabel).toBe('setup.preparing');
		release();
		await first;
	});
});
