// The state the main page's menus are built from, read from the library and the page's
// own flags. Items of views that do not exist yet keep their starting state.
import type { LibraryState } from '$lib/library/library-state.svelte';
import { selectedPhotos } from '$lib/library/selection';
import { initialMenuState, type MenuState } from './menus';

export interface PageMenuFlags {
	modalBusy: boolean;
	shuttingDown: boolean;
	updatePhase: string;
	captionBusy: boolean;
	sortBusy: boolean;
	folderRefreshBusy: boolean;
	optionsOpen: boolean;
	// The other dialogs of the page that the menus' rules name.
	setupWizardOpen?: boolean;
	folderManagerOpen?: boolean;
	helpOpen?: boolean;
	// The remove dialog is idle; the duplicate review is open, and working on an action.
	removeDialogIdle?: boolean;
	duplicateReviewOpen?: boolean;
	duplicateReviewWorking?: boolean;
}

type LibraryView = Pick<LibraryState, 'currentFolder' | 'ids' | 'flags' | 'selection' | 'groups' | 'multiSelect' | 'layoutMode' | 'cellSize' | 'options'>;

export function pageMenuState(lib: LibraryView, f: PageMenuFlags): MenuState {
	const folder = lib.currentFolder;
	return {
		...initialMenuState,
		modalBusy: f.modalBusy,
		shuttingDown: f.shuttingDown,
		gridEmpty: lib.ids.length === 0,
		selectionCount: lib.selection.count,
		selectedPhotoCount: selectedPhotos(lib.selection.ids, lib).length,
		allSelectedStarred: lib.selection.allStarred(),
		resettableCount: lib.selection.resettable,
		hasCurrentFolder: folder >= 0,
		currentFolderCount: folder >= 0 ? (lib.groups[folder]?.count ?? 0) : 0,
		hasMenuFolder: folder >= 0,
		multiSelect: lib.multiSelect,
		layoutMode: lib.layoutMode,
		cellSize: lib.cellSize,
		thumbnailLabel: lib.options.ui.thumbnail_label,
		mediaSort: lib.options.ui.media_sort,
		reverseSort: lib.options.ui.reverse_sort,
		updatePhase: f.updatePhase,
		busy: {
			...initialMenuState.busy,
			caption: f.captionBusy,
			sort: f.sortBusy,
			folderRefresh: f.folderRefreshBusy,
			removeDialogIdle: f.removeDialogIdle ?? true,
			duplicateReviewWorking: f.duplicateReviewWorking ?? false
		},
		open: {
			...initialMenuState.open,
			options: f.optionsOpen,
			duplicateReview: f.duplicateReviewOpen ?? false,
			setupWizard: !!f.setupWizardOpen,
			folderManager: !!f.folderManagerOpen,
			help: !!f.helpOpen
		}
	};
}
