// What each built item of the main page's menus does. The table has one entry per built
// action, so an item the menus enable always does something; nothing runs while the
// program shuts down.
import type { LibraryState } from '$lib/library/library-state.svelte';
import { chooseMediaSort, flipSortDirection, type MediaSort } from '$lib/options';
import type { FolderActions } from '../library/folder-actions.svelte';
import { isBuiltMenuAction, type BuiltMenuAction } from './menus';
import type { OptionSaves } from '../shell/option-saves.svelte';
import type { SelectionActions } from '../library/selection-actions';
import type { Focusable } from '../shell/focus-return';

// The views and dialogs that menu items open, and the library actions they start.
export interface MenuViewActions {
	viewerOpen: () => boolean;
	closeViewer: () => void;
	// The viewer at the viewer target (the cursor or the first selected item).
	openViewerAtTarget: () => void;
	toggleInfoPanel: () => void;
	// Rotates the item in the viewer when it is open, else the selection.
	rotate: (delta: 90 | -90) => void;
	toggleStar: () => void;
	resetEdits: (trigger: Focusable | undefined) => void;
	slideshowFromHere: (trigger: Focusable | undefined) => void;
	slideshowOfFolder: (trigger: Focusable | undefined) => void;
	// The viewer's edit history and edit panel.
	undo: () => void;
	redo: () => void;
	toggleEditPanel: () => void;
	showEditTab: (tab: 'basic' | 'tuning' | 'effects') => void;
	openExport: () => void;
	openPrint: (trigger: Focusable | undefined) => void;
}

export interface MenuActionDeps {
	lib: Pick<LibraryState, 'options' | 'statusMessage' | 'setLayoutMode' | 'setCellSize' | 'cellSize'>;
	selection: SelectionActions;
	folders: Pick<FolderActions, 'add' | 'open' | 'refreshThumbnails' | 'menuFolderId'>;
	saves: Pick<OptionSaves, 'saveSort' | 'saveCaption'>;
	openSettings: (opener: Focusable | undefined) => void;
	// The setup wizard, the Folder Manager and the help dialog; the menus' update check.
	openSetupWizard: () => void;
	openFolderManager: () => void;
	openHelp: (kind: 'help' | 'about', opener: Focusable | undefined) => void;
	checkUpdates: () => void;
	// Opens the remove dialog for the selection, the chosen action first.
	openRemove: (action: 'exclude' | 'trash', opener: Focusable | undefined) => void;
	openDuplicateReview: (trigger: Focusable | undefined) => void;
	// The automatic tags view for the viewed photo or the selected photos.
	openAutoTags: (opener: Focusable | undefined) => void;
	// Asks for the window to close (the orderly shutdown); undefined outside a window.
	closeWindow: () => Promise<void> | undefined;
	views: MenuViewActions;
}

export type MenuActionTable = Record<BuiltMenuAction, (trigger?: Focusable) => unknown>;

export function menuActionTable(d: MenuActionDeps): MenuActionTable {
	const { lib, selection, folders, saves, views } = d;
	const sortItem = (sort: MediaSort) => () => saves.saveSort(chooseMediaSort(lib.options.ui, sort));
	const fixedSize = (size: number) => () => {
		lib.setLayoutMode('grid');
		lib.setCellSize(size);
	};
	return {
		'folder-add': () => folders.add(),
		'exit-app': async () => {
			try {
				await d.closeWindow();
			} catch {
				lib.statusMessage = { key: 'page.msg.closeWindow' };
			}
		},
		'multi-select-mode': () => selection.toggleMultiSelect(),
		'select-all': () => selection.selectAll(),
		'select-current-folder': () => selection.selectCurrentFolder(),
		escape: () => (views.viewerOpen() ? views.closeViewer() : selection.clear()),
		'invert-selection': () => selection.invert(),
		'select-starred': () => selection.selectStarred(),
		options: (trigger) => d.openSettings(trigger),
		'layout-grid': () => lib.setLayoutMode('grid'),
		'layout-justified': () => lib.setLayoutMode('justified'),
		'size-small-fixed': fixedSize(64),
		'size-standard-fixed': fixedSize(160),
		'size-smaller': () => lib.setCellSize(lib.cellSize - 16),
		'size-larger': () => lib.setCellSize(lib.cellSize + 16),
		'thumbnail-label-none': () => saves.saveCaption('none'),
		'thumbnail-label-filename': () => saves.saveCaption('filename'),
		'thumbnail-label-resolution': () => saves.saveCaption('resolution'),
		'thumbnail-label-tags': () => saves.saveCaption('tags'),
		'media-sort-date': sortItem('taken_at'),
		'media-sort-added': sortItem('added'),
		'media-sort-filename': sortItem('filename'),
		'media-sort-size': sortItem('size'),
		'media-sort-rating': sortItem('rating'),
		'media-sort-reverse': () => saves.saveSort(flipSortDirection(lib.options.ui)),
		'refresh-folder-thumbnails': () => folders.refreshThumbnails(folders.menuFolderId()),
		'open-saved-folder': () => folders.open(folders.menuFolderId()),
		'setup-wizard': () => d.openSetupWizard(),
		'folder-manage': () => d.openFolderManager(),
		'check-updates': () => d.checkUpdates(),
		shortcuts: (trigger) => d.openHelp('help', trigger),
		about: (trigger) => d.openHelp('about', trigger),
		'remove-from-library': (trigger) => d.openRemove('exclude', trigger),
		'trash-original': (trigger) => d.openRemove('trash', trigger),
		'duplicate-review': (trigger) => d.openDuplicateReview(trigger),
		'auto-tags': (trigger) => d.openAutoTags(trigger),
		slideshow: (trigger) => views.slideshowFromHere(trigger),
		'folder-slideshow': (trigger) => views.slideshowOfFolder(trigger),
		'view-library': () => views.closeViewer(),
		'view-editor': () => views.openViewerAtTarget(),
		'viewer-info': () => views.toggleInfoPanel(),
		'rotate-right': () => views.rotate(90),
		'rotate-left': () => views.rotate(-90),
		'reset-edits': (trigger) => views.resetEdits(trigger),
		star: () => views.toggleStar(),
		undo: () => views.undo(),
		redo: () => views.redo(),
		'viewer-tools': () => views.toggleEditPanel(),
		'edit-basic': () => views.showEditTab('basic'),
		'edit-tuning': () => views.showEditTab('tuning'),
		'edit-effects': () => views.showEditTab('effects'),
		export: () => views.openExport(),
		print: (trigger) => views.openPrint(trigger)
	};
}

// The menu bar's choice; an item that is not built, or any item during shutdown, does nothing.
export function runMenuAction(table: MenuActionTable, action: string, trigger: Focusable | undefined, shuttingDown: boolean): void {
	if (shuttingDown || !isBuiltMenuAction(action)) return;
	void table[action](trigger);
}
