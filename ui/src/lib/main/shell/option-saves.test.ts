// Saving the sort order, the caption and the Options dialog's record from the main page:
// one sort or caption save at a time, the stored options taken whole, failures as messages.
import { describe, expect, it, vi } from 'vitest';
import type { Message } from '$lib/library/library-state.svelte';
import { cloneOptions, defaultOptions, type AppOptions } from '$lib/options';
import { OptionSaves, takeOptions } from './option-saves.svelte';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

function stored(change: (o: AppOptions) => void): AppOptions {
	const o = cloneOptions(defaultOptions);
	change(o);
	return o;
}

function setup() {
	const replies: ReturnType<typeof deferred<AppOptions>>[] = [];
	const reply = () => {
		const d = deferred<AppOptions>();
		replies.push(d);
		return d.promise;
	};
	const commands = {
		setMediaSort: vi.fn((_sort: string, _reverse: boolean) => reply()),
		setThumbnailLabel: vi.fn((_label: string) => reply()),
		setAppOptions: vi.fn((_options: AppOptions) => reply())
	};
	const lib = {
		options: cloneOptions(defaultOptions),
		statusMessage: { key: 'earlier' } as Message | null,
		viewedId: null as number | null,
		fetchBoth: vi.fn(async (_o?: { keepViewer?: boolean; viewerId?: number | null }) => null)
	};
	const locales: string[] = [];
	const warnings: (string | null)[] = [];
	const policies: string[] = [];
	const saves = new OptionSaves({
		commands,
		lib: lib as never,
		setLocale: (l) => locales.push(l),
		setWarning: (k) => warnings.push(k),
		policyChanged: (a, b) => policies.push(`${a}->${b}`)
	});
	return { commands, lib, replies, saves, locales, warnings, policies };
}

describe('takeOptions', () => {
	it('takes options and refuses anything else', () => {
		const lib = { options: cloneOptions(defaultOptions) };
		takeOptions(lib, stored((o) => (o.locale = 'en')));
		expect(lib.options.locale).toBe('en');
		expect(() => takeOptions(lib, 'not a record')).toThrow();
		expect(lib.options.locale).toBe('en');
	});
});

describe('OptionSaves', () => {
	it('saves an order once at a time and refreshes the grid keeping the viewer', async () => {
		const { commands, lib, replies, saves } = setup();
		const saving = saves.saveSort({ mediaSort: 'size', reverseSort: true });
		expect(saves.sortBusy).toBe(true);
		expect(lib.statusMessage).toBeNull();
		await saves.saveSort({ mediaSort: 'added', reverseSort: false });
		await saves.saveSort(null);
		expect(commands.setMediaSort).toHaveBeenCalledTimes(1);
		expect(commands.setMediaSort).toHaveBeenCalledWith('size', true);
		replies[0].resolve(stored((o) => (o.ui.media_sort = 'size')));
		await saving;
		expect(saves.sortBusy).toBe(false);
		expect(lib.options.ui.media_sort).toBe('size');
		expect(lib.fetchBoth).toHaveBeenCalledWith({ keepViewer: true });
	});

	it('a refused order says why and fetches nothing; a failed reload in the new order says why too', async () => {
		const { lib, replies, saves } = setup();
		const refused = saves.saveSort({ mediaSort: 'size', reverseSort: false });
		replies[0].reject('disk full');
		await refused;
		expect(lib.statusMessage).toEqual({ key: 'page.msg.mediaSortSaveFailed', params: { error: 'disk full' } });
		expect(lib.fetchBoth).not.toHaveBeenCalled();
		expect(saves.sortBusy).toBe(false);
		lib.fetchBoth.mockRejectedValueOnce('gone');
		const saved = saves.saveSort({ mediaSort: 'size', reverseSort: false });
		replies[1].resolve(stored(() => {}));
		await saved;
		await Promise.resolve();
		expect(lib.statusMessage).toEqual({ key: 'page.msg.mediaSortLoadFailed', params: { error: 'gone' } });
	});

	it('saves a new caption only, and says why one could not be saved', async () => {
		const { commands, lib, replies, saves } = setup();
		await saves.saveCaption(lib.options.ui.thumbnail_label);
		expect(commands.setThumbnailLabel).not.toHaveBeenCalled();
		const saving = saves.saveCaption('tags');
		expect(saves.captionBusy).toBe(true);
		replies[0].resolve(null as never);
		await saving;
		expect(lib.statusMessage).toMatchObject({ key: 'page.msg.thumbnailLabelSaveFailed' });
		expect(saves.captionBusy).toBe(false);
	});

	it('stores the dialog’s record whole, follows its language and policy, and refreshes keeping the viewer', async () => {
		const { commands, lib, replies, saves, locales, warnings, policies } = setup();
		lib.options.update_policy = 'manual';
		const sent = stored((o) => ((o.locale = 'en'), (o.ui.skin = 'dark'), (o.update_policy = 'notify')));
		const saving = saves.saveOptions(sent);
		expect(commands.setAppOptions).toHaveBeenCalledWith(sent);
		replies[0].resolve(sent);
		await saving;
		expect([lib.options.locale, lib.options.ui.skin]).toEqual(['en', 'dark']);
		expect(locales).toEqual(['en']);
		expect(warnings).toEqual([null]);
		expect(policies).toEqual(['manual->notify']);
		expect(lib.fetchBoth).toHaveBeenCalledWith({ keepViewer: true, viewerId: null });
	});

	it('a save while the viewer is open keeps the viewer on the item it shows', async () => {
		const { lib, replies, saves } = setup();
		lib.viewedId = 42;
		const saving = saves.saveOptions(stored((o) => (o.locale = 'en')));
		replies[0].resolve(stored((o) => (o.locale = 'en')));
		await saving;
		expect(lib.fetchBoth).toHaveBeenCalledWith({ keepViewer: true, viewerId: 42 });
	});

	it('a refused save reaches the dialog and changes nothing; a failed refresh warns and waits for the viewer', async () => {
		const { lib, replies, saves, locales, warnings } = setup();
		const refused = saves.saveOptions(stored((o) => (o.locale = 'en')));
		replies[0].reject('Slideshow duration must be between 1 and 3,600 seconds.');
		await expect(refused).rejects.toBe('Slideshow duration must be between 1 and 3,600 seconds.');
		expect([lib.options.locale, locales, warnings]).toEqual(['ja', [], []]);
		lib.fetchBoth.mockRejectedValueOnce('gone');
		const saving = saves.saveOptions(stored(() => {}));
		replies[1].resolve(stored(() => {}));
		await saving;
		await Promise.resolve();
		expect(warnings).toEqual([null, 'page.msg.noRefresh']);
		expect((lib as unknown as { refreshOnViewerClose: boolean }).refreshOnViewerClose).toBe(true);
	});
});
