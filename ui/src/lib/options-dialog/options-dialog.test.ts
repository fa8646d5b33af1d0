// The Options dialog's rules: saving the copy (the language kept or put back), leaving,
// the cache button, the group switches, and the keys of the tabs and of Enter.
import { describe, expect, it, vi } from 'vitest';
import { CATALOGUE, lookup } from '$lib/i18n/catalogue';
import { cloneOptions, defaultOptions, enabledFormats } from '$lib/options';
import { enterSaves, OptionsDialogState, tabForKey, type OptionsDialogDeps } from './options-dialog.svelte';

function setup(over: Partial<OptionsDialogDeps> = {}) {
	const locales: string[] = [];
	const deps: OptionsDialogDeps = {
		options: cloneOptions(defaultOptions),
		onsave: vi.fn(async () => {}),
		onclose: vi.fn(),
		setLocale: (l) => locales.push(l),
		clearThumbnailCache: vi.fn(async () => 1234),
		shownError: (e) => String(e),
		...over
	};
	return { dlg: new OptionsDialogState(deps), deps, locales };
}

describe('saving and leaving', () => {
	it('saves a copy of the edited options and keeps the new language', async () => {
		const { dlg, deps, locales } = setup();
		dlg.chooseLocale('en');
		dlg.working.slideshow.interval_seconds = 9;
		await dlg.save();
		const saved = (deps.onsave as ReturnType<typeof vi.fn>).mock.calls[0][0];
		expect(saved).toMatchObject({ locale: 'en', slideshow: { interval_seconds: 9 } });
		expect(saved).not.toBe(dlg.working);
		expect(locales).toEqual(['en', 'en']);
		expect(deps.onclose).toHaveBeenCalledOnce();
	});

	it('a refused save stays open with the reason, puts the stored language back and keeps the choice', async () => {
		const { dlg, deps, locales } = setup({ onsave: async () => Promise.reject('Slideshow duration must be between 1 and 3,600 seconds.') });
		dlg.chooseLocale('en');
		dlg.working.slideshow.interval_seconds = 0;
		await dlg.save();
		expect(dlg.saveError).toBe('Slideshow duration must be between 1 and 3,600 seconds.');
		expect(locales).toEqual(['en', 'ja']);
		expect(dlg.working.locale).toBe('en');
		expect(deps.onclose).not.toHaveBeenCalled();
	});

	it('leaving puts the stored language back; nothing leaves or saves while busy', async () => {
		let release!: () => void;
		const { dlg, deps, locales } = setup({ onsave: vi.fn(() => new Promise<void>((r) => (release = r))) });
		dlg.chooseLocale('en');
		const saving = dlg.save();
		dlg.leave();
		await dlg.save();
		expect(deps.onsave).toHaveBeenCalledOnce();
		expect(deps.onclose).not.toHaveBeenCalled();
		release();
		await saving;
		const other = setup();
		other.dlg.chooseLocale('en');
		other.dlg.leave();
		expect(other.locales).toEqual(['en', 'ja']);
		expect(other.deps.onclose).toHaveBeenCalledOnce();
		expect(locales[0]).toBe('en');
	});
});

describe('the thumbnail cache', () => {
	it('says it prepares, then how many are rebuilt in the page’s digits; Cancel does not undo it', async () => {
		const { dlg, deps } = setup();
		const clearing = dlg.clearCache();
		expect(dlg.cacheStatus).toEqual({ key: 'options.cachePreparing' });
		expect(dlg.busy).toBe(true);
		await clearing;
		expect(dlg.cacheStatus).toEqual({ key: 'options.cacheQueued', params: { count: 1234 } });
		expect(lookup(CATALOGUE.en, dlg.cacheStatus!.key, dlg.cacheStatus!.params, 'en')).toBe('Rebuilding 1,234 thumbnails in the background.');
		dlg.leave();
		expect(deps.clearThumbnailCache).toHaveBeenCalledOnce();
	});

	it('a failure says why', async () => {
		const { dlg } = setup({ clearThumbnailCache: async () => Promise.reject('sending on a closed channel') });
		await dlg.clearCache();
		expect(dlg.cacheStatus).toEqual({ key: 'options.cacheFailed', params: { error: 'sending on a closed channel' } });
	});
});

describe('file types', () => {
	it('a group switch sets its members; a member set alone stays off until its group is on', () => {
		const { dlg } = setup();
		dlg.setGroup('raw', false);
		expect(['raw', 'cr2', 'dng', 'raf'].map((k) => dlg.working.formats[k as 'raw'])).toEqual([false, false, false, false]);
		dlg.working.formats.dng = true;
		expect(enabledFormats(dlg.working)).not.toContain('dng');
		dlg.setGroup('raw', true);
		expect(enabledFormats(dlg.working)).toContain('dng');
	});
});

describe('keys', () => {
	it.each([
		['ArrowRight', 0, 1],
		['ArrowRight', 4, 0],
		['ArrowLeft', 0, 4],
		['ArrowLeft', 3, 2],
		['Home', 3, 0],
		['End', 1, 4],
		['Enter', 1, null],
		['ArrowDown', 1, null]
	])('%s on tab %i selects %s', (key, from, to) => {
		expect(tabForKey(key, from, 5)).toBe(to);
	});

	it.each([
		[{ tagName: 'INPUT', type: 'number' }, true],
		[{ tagName: 'INPUT', type: 'text' }, true],
		[{ tagName: 'SELECT' }, true],
		[{ tagName: 'DIV' }, true],
		[null, true],
		[{ tagName: 'INPUT', type: 'checkbox' }, false],
		[{ tagName: 'INPUT', type: 'radio' }, false],
		[{ tagName: 'INPUT', type: 'range' }, false],
		[{ tagName: 'BUTTON' }, false],
		[{ tagName: 'BUTTON', role: 'tab' }, false],
		[{ tagName: 'DIV', role: 'tab' }, false]
	])('Enter on %o saves: %s', (el, saves) => {
		expect(enterSaves(el)).toBe(saves);
	});
});
