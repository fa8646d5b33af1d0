// The main page's menus follow the state they depend on.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup } from '$lib/i18n/catalogue';
import { BUILT_MENU_ACTIONS, buildMenus, initialMenuState, onlyBuilt, type MenuState } from './menus';

const t = (key: string) => lookup(CATALOGUE.en, key, undefined, 'en');

function entry(state: Partial<MenuState>, id: string) {
	const menus = buildMenus({ ...initialMenuState, ...state }, t);
	for (const m of menus) {
		const found = m.items.find((i) => i.id === id);
		if (found) return found;
	}
	throw new Error(`no menu item ${id}`);
}

describe('main page menus', () => {
	it('has six menus with their access keys', () => {
		expect(buildMenus(initialMenuState, t).map((m) => `${m.id}:${m.accessKey}`)).toEqual(['file:F', 'edit:E', 'view:V', 'folder:O', 'image:P', 'help:H']);
	});

	it('turns the escape item into Back to library with Esc while the viewer is open', () => {
		expect(entry({ selectionCount: 2 }, 'escape')).toMatchObject({ label: t('page.clearSelection'), shortcut: 'Ctrl+D', disabled: false });
		expect(entry({ viewerOpen: true }, 'escape')).toMatchObject({ label: t('page.backToLibrary'), shortcut: 'Esc', disabled: false });
	});

	it('disables the edit panel, its tabs, print and automatic tags while the viewer shows a video', () => {
		const video = { viewerOpen: true, viewedIsPhoto: false, gridEmpty: false };
		for (const id of ['viewer-tools', 'edit-basic', 'edit-tuning', 'edit-effects', 'print', 'auto-tags']) expect(entry(video, id).disabled, id).toBe(true);
		expect(entry({ ...video, viewedIsPhoto: true }, 'viewer-tools').disabled).toBe(false);
	});

	it('offers automatic tags for selected photos unless another view covers the page', () => {
		const photos = { selectionCount: 2, selectedPhotoCount: 2, gridEmpty: false };
		expect(entry(photos, 'auto-tags').disabled).toBe(false);
		expect(entry({ ...photos, selectedPhotoCount: 0 }, 'auto-tags').disabled).toBe(true);
		for (const open of ['autoTags', 'duplicateReview', 'options', 'slideshow'] as const)
			expect(entry({ ...photos, open: { ...initialMenuState.open, [open]: true } }, 'auto-tags').disabled, open).toBe(true);
	});

	it.each([
		[{ cellSize: 64 }, true],
		[{ layoutMode: 'justified' as const }, true],
		[{ cellSize: 80 }, false]
	])('smaller thumbnails with %o disabled: %s', (state, disabled) => {
		expect(entry(state, 'size-smaller').disabled).toBe(disabled);
	});

	it('checks the order shown and the reverse flag', () => {
		expect(entry({ mediaSort: 'size', reverseSort: true }, 'media-sort-size').checked).toBe(true);
		expect(entry({ mediaSort: 'size', reverseSort: true }, 'media-sort-date').checked).toBe(false);
		expect(entry({ mediaSort: 'size', reverseSort: true }, 'media-sort-reverse').checked).toBe(true);
	});

	it('disables the folder items without a current folder', () => {
		expect(entry({}, 'folder-slideshow')).toMatchObject({ label: t('page.firstFolderSlideshow'), disabled: true });
		expect(entry({}, 'refresh-folder-thumbnails').disabled).toBe(true);
		expect(entry({ hasCurrentFolder: true, currentFolderCount: 3 }, 'folder-slideshow')).toMatchObject({ label: t('page.folderSlideshow'), disabled: false });
	});

	it('disables every item whose action is not built yet, and only those', () => {
		const state = { ...initialMenuState, gridEmpty: false, selectionCount: 2, selectedPhotoCount: 2, hasCurrentFolder: true, currentFolderCount: 3, hasMenuFolder: true };
		const built = new Set<string>(BUILT_MENU_ACTIONS);
		const before = buildMenus(state, t).flatMap((m) => m.items);
		const after = onlyBuilt(buildMenus(state, t)).flatMap((m) => m.items);
		after.forEach((item, i) => {
			if (item.kind === 'separator') expect(item).toEqual(before[i]);
			else if (built.has(item.id)) expect(item.disabled, item.id).toBe(before[i].disabled);
			else expect(item.disabled, item.id).toBe(true);
		});
		// Every built action names an item of the menus.
		expect([...built].filter((id) => !before.some((item) => item.id === id))).toEqual([]);
	});

	type Rule = [string, Partial<MenuState>, boolean];
	const open = (o: Partial<MenuState['open']>) => ({ open: { ...initialMenuState.open, ...o } });
	const busy = (b: Partial<MenuState['busy']>) => ({ busy: { ...initialMenuState.busy, ...b } });
	it.each<Rule>([
		['setup-wizard', {}, false],
		['setup-wizard', open({ setupWizard: true }), true],
		['setup-wizard', open({ exportDialog: true }), true],
		['setup-wizard', { gesture: true }, true],
		['setup-wizard', busy({ caption: true }), true],
		['setup-wizard', busy({ sort: true }), true],
		['setup-wizard', busy({ duplicateReviewWorking: true }), true],
		['folder-add', {}, false],
		['folder-add', busy({ duplicateReviewWorking: true }), true],
		['folder-manage', {}, false],
		['folder-manage', open({ options: true }), false],
		['folder-manage', busy({ duplicateReviewWorking: true }), true],
		['options', {}, false],
		['options', open({ folderManager: true }), true],
		['options', open({ help: true }), true],
		['options', open({ options: true }), true],
		['options', busy({ sort: true }), true],
		['refresh-folder-thumbnails', { hasMenuFolder: true }, false],
		['refresh-folder-thumbnails', { hasMenuFolder: true, shuttingDown: true }, true],
		['refresh-folder-thumbnails', { hasMenuFolder: true, ...busy({ folderRefresh: true }) }, true],
		['open-saved-folder', { hasMenuFolder: true }, false],
		['open-saved-folder', { hasMenuFolder: true, modalBusy: true }, true],
		['open-saved-folder', {}, true],
		['check-updates', {}, false],
		['check-updates', { updatePhase: 'checking' }, true],
		['check-updates', { updatePhase: 'downloading' }, true],
		['check-updates', { updatePhase: 'error' }, false],
		['check-updates', { shuttingDown: true }, true],
		['shortcuts', { shuttingDown: true, modalBusy: true }, false],
		['about', { shuttingDown: true, modalBusy: true }, false],
		['duplicate-review', open({ setupWizard: true }), true],
		['duplicate-review', open({ folderManager: true }), true]
	])('%s with %o disabled: %s', (id, state, disabled) => {
		expect(!!entry(state, id).disabled).toBe(disabled);
	});
});
