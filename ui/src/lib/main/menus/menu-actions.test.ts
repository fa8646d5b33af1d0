// The main page's menus: the state they are built from, and what every built item does.
import { describe, expect, it, vi } from 'vitest';
import { menuActionTable, runMenuAction, type MenuActionDeps } from './menu-actions';
import { pageMenuState, viewerTarget } from './menu-state';
import { BUILT_MENU_ACTIONS, initialMenuState } from './menus';
import { loadedLibrary, STARRED, VIDEO } from '../library/test-library';

const FLAGS = { modalBusy: false, shuttingDown: false, updatePhase: 'idle', captionBusy: false, sortBusy: false, folderRefreshBusy: false, optionsOpen: false };

describe('pageMenuState', () => {
	it('reads the selection, the current folder and the view from the library', async () => {
		const lib = await loadedLibrary([
			{ id: 1, name: 'a', items: [STARRED, 0, VIDEO] },
			{ id: 2, name: 'b', items: [0] }
		]);
		lib.selection.selectRange(0, 3, 0, lib);
		lib.recomputeSelection();
		const s = pageMenuState(lib, { ...FLAGS, sortBusy: true, optionsOpen: true, updatePhase: 'ready' });
		expect(s).toMatchObject({
			gridEmpty: false,
			selectionCount: 3,
			selectedPhotoCount: 2,
			allSelectedStarred: false,
			hasCurrentFolder: true,
			currentFolderCount: 3,
			hasMenuFolder: true,
			layoutMode: 'grid',
			mediaSort: 'taken_at',
			updatePhase: 'ready',
			busy: { ...initialMenuState.busy, sort: true },
			open: { ...initialMenuState.open, options: true }
		});
	});

	it('an empty library has no current folder', async () => {
		const lib = await loadedLibrary([]);
		expect(pageMenuState(lib, FLAGS)).toMatchObject({ gridEmpty: true, hasCurrentFolder: false, currentFolderCount: 0, selectionCount: 0 });
	});
});

function setup(close: () => Promise<void> | undefined = async () => {}, viewerOpen = false) {
	const calls: string[] = [];
	const rec = (name: string) => (...args: unknown[]) => void calls.push([name, ...args.map((a) => JSON.stringify(a))].join(' '));
	const lib = {
		options: { ui: { media_sort: 'filename', reverse_sort: true } },
		statusMessage: null,
		cellSize: 160,
		setLayoutMode: rec('layout'),
		setCellSize: rec('size')
	};
	const d = {
		lib,
		selection: {
			toggleMultiSelect: rec('toggle-multi'),
			selectAll: rec('select-all'),
			selectCurrentFolder: rec('select-folder'),
			clear: rec('clear'),
			invert: rec('invert'),
			selectStarred: rec('select-starred')
		},
		folders: { add: rec('add-folder'), open: rec('open-folder'), refreshThumbnails: rec('refresh'), menuFolderId: () => 20 },
		saves: { saveSort: rec('sort'), saveCaption: rec('caption') },
		openSettings: rec('settings'),
		openSetupWizard: rec('setup-wizard'),
		openFolderManager: rec('folder-manager'),
		openHelp: rec('help'),
		checkUpdates: rec('check-updates'),
		openRemove: rec('remove'),
		openDuplicateReview: rec('duplicate-review'),
		openAutoTags: rec('auto-tags'),
		closeWindow: close,
		views: {
			viewerOpen: () => viewerOpen,
			closeViewer: rec('close-viewer'),
			openViewerAtTarget: rec('open-viewer'),
			toggleInfoPanel: rec('info-panel'),
			rotate: rec('rotate'),
			toggleStar: rec('star'),
			resetEdits: rec('reset'),
			slideshowFromHere: rec('slideshow'),
			slideshowOfFolder: rec('folder-slideshow'),
			undo: rec('undo'),
			redo: rec('redo'),
			toggleEditPanel: rec('edit-panel'),
			showEditTab: rec('edit-tab'),
			openExport: rec('export'),
			openPrint: rec('print')
		}
	} as unknown as MenuActionDeps;
	return { d, calls, lib, table: menuActionTable(d) };
}

describe('menuActionTable', () => {
	const EXPECTED: Record<string, string[]> = {
		'folder-add': ['add-folder'],
		'exit-app': [],
		'multi-select-mode': ['toggle-multi'],
		'select-all': ['select-all'],
		'select-current-folder': ['select-folder'],
		escape: ['clear'],
		'invert-selection': ['invert'],
		'select-starred': ['select-starred'],
		options: ['settings "trigger"'],
		'layout-grid': ['layout "grid"'],
		'layout-justified': ['layout "justified"'],
		'size-small-fixed': ['layout "grid"', 'size 64'],
		'size-standard-fixed': ['layout "grid"', 'size 160'],
		'size-smaller': ['size 144'],
		'size-larger': ['size 176'],
		'thumbnail-label-none': ['caption "none"'],
		'thumbnail-label-filename': ['caption "filename"'],
		'thumbnail-label-resolution': ['caption "resolution"'],
		'thumbnail-label-tags': ['caption "tags"'],
		// "added" and "rating" start unreversed, the others keep the direction
		'media-sort-date': ['sort {"mediaSort":"taken_at","reverseSort":true}'],
		'media-sort-added': ['sort {"mediaSort":"added","reverseSort":false}'],
		'media-sort-filename': ['sort null'],
		'media-sort-size': ['sort {"mediaSort":"size","reverseSort":true}'],
		'media-sort-rating': ['sort {"mediaSort":"rating","reverseSort":false}'],
		'media-sort-reverse': ['sort {"mediaSort":"filename","reverseSort":false}'],
		'refresh-folder-thumbnails': ['refresh 20'],
		'open-saved-folder': ['open-folder 20'],
		'setup-wizard': ['setup-wizard'],
		'folder-manage': ['folder-manager'],
		'check-updates': ['check-updates'],
		shortcuts: ['help "help" "trigger"'],
		about: ['help "about" "trigger"'],
		'remove-from-library': ['remove "exclude" "trigger"'],
		'trash-original': ['remove "trash" "trigger"'],
		'duplicate-review': ['duplicate-review "trigger"'],
		'auto-tags': ['auto-tags "trigger"'],
		slideshow: ['slideshow "trigger"'],
		'folder-slideshow': ['folder-slideshow "trigger"'],
		'view-library': ['close-viewer'],
		'view-editor': ['open-viewer'],
		'viewer-info': ['info-panel'],
		'rotate-right': ['rotate 90'],
		'rotate-left': ['rotate -90'],
		'reset-edits': ['reset "trigger"'],
		star: ['star'],
		undo: ['undo'],
		redo: ['redo'],
		'viewer-tools': ['edit-panel'],
		'edit-basic': ['edit-tab "basic"'],
		'edit-tuning': ['edit-tab "tuning"'],
		'edit-effects': ['edit-tab "effects"'],
		export: ['export'],
		print: ['print "trigger"']
	};

	it('has an entry for every built action and no other', () => {
		expect(Object.keys(setup().table).sort()).toEqual([...BUILT_MENU_ACTIONS].sort());
		expect(Object.keys(EXPECTED).sort()).toEqual([...BUILT_MENU_ACTIONS].sort());
	});

	it.each(Object.entries(EXPECTED))('%s does what it says', (action, want) => {
		const { table, calls } = setup();
		runMenuAction(table, action, 'trigger' as never, false);
		expect(calls).toEqual(want);
	});

	it('the escape item closes the viewer while it is open', () => {
		const { table, calls } = setup(undefined, true);
		runMenuAction(table, 'escape', undefined, false);
		expect(calls).toEqual(['close-viewer']);
	});

	it('exit asks for the window to close and says so when it cannot', async () => {
		const close = vi.fn(async () => {});
		const ok = setup(close);
		await ok.table['exit-app']();
		expect(close).toHaveBeenCalled();
		expect(ok.lib.statusMessage).toBeNull();
		const refused = setup(async () => Promise.reject('no window'));
		await refused.table['exit-app']();
		expect(refused.lib.statusMessage).toEqual({ key: 'page.msg.closeWindow' });
		const outside = setup(() => undefined);
		await outside.table['exit-app']();
		expect(outside.lib.statusMessage).toBeNull();
	});

	it('does nothing for an item that is not built, or while shutting down', () => {
		const { table, calls } = setup();
		runMenuAction(table, 'no-such-item', undefined, false);
		runMenuAction(table, 'select-all', undefined, true);
		runMenuAction(table, 'toString', undefined, false);
		expect(calls).toEqual([]);
	});
});

describe('pageMenuState with the viewer', () => {
	it('knows the viewed item, the panel, the dialogs and the viewer target', async () => {
		const lib = await loadedLibrary([{ id: 1, name: 'a', items: [0, VIDEO, 0] }]);
		lib.viewerIndex = 1;
		const s = pageMenuState(lib, { ...FLAGS, viewerInfoPanel: true, resetBusy: true, removeDialogIdle: false, slideshowOpen: true });
		expect(s).toMatchObject({ viewerOpen: true, viewedIsPhoto: false, infoPanelShown: true, hasViewerTarget: false });
		expect(s.busy).toMatchObject({ reset: true, removeDialogIdle: false });
		expect(s.open.slideshow).toBe(true);
		lib.viewerIndex = -1;
		lib.selection.ids = new Set([102]);
		lib.selection.cursor = 0;
		expect(viewerTarget(lib)).toBe(2);
		lib.selection.cursor = 2;
		expect(viewerTarget(lib)).toBe(2);
		expect(pageMenuState(lib, FLAGS)).toMatchObject({ viewerOpen: false, hasViewerTarget: true, infoPanelShown: false });
	});
});
