// The state the main page's menus are built from, read from the library and the page's
// own flags. Items of views that do not exist yet keep their starting state.
import type { LibraryState } from '$lib/library/library-state.svelte';
import { flagVideo } from '$lib/library/grid-reply';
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
	// The viewer, the dialogs, the slideshow and the duplicate review (all closed when not given).
	viewerInfoPanel?: boolean;
	resetBusy?: boolean;
	setupWizardOpen?: boolean;
	folderManagerOpen?: boolean;
	helpOpen?: boolean;
	removeDialogIdle?: boolean;
	slideshowOpen?: boolean;
	menuFolderId?: number | null;
	duplicateReviewOpen?: boolean;
	duplicateReviewWorking?: boolean;
	// The viewer's edit panel and history, the export and the print preview.
	canUndo?: boolean;
	canRedo?: boolean;
	editGesture?: boolean;
	editPanelShown?: boolean;
	editTab?: 'basic' | 'tuning' | 'effects';
	exporting?: boolean;
	exportDialogOpen?: boolean;
	printOpen?: boolean;
	// The automatic tags view is open.
	autoTagsOpen?: boolean;
}

// The position the viewer opens at from the View menu: the cursor when it is selected,
// else the first selected position in grid order; -1 with nothing selected.
export function viewerTarget(lib: Pick<LibraryState, 'ids' | 'selection'>): number {
	const { selection, ids } = lib;
	if (selection.count === 0) return -1;
	if (selection.cursor >= 0 && selection.cursor < ids.length && selection.has(ids[selection.cursor])) return selection.cursor;
	for (let i = 0; i < ids.length; i++) if (selection.has(ids[i])) return i;
	return -1;
}

type LibraryView = Pick<LibraryState, 'currentFolder' | 'ids' | 'flags' | 'selection' | 'groups' | 'multiSelect' | 'layoutMode' | 'cellSize' | 'options'> &
	Partial<Pick<LibraryState, 'viewerIndex'>>;

export function pageMenuState(lib: LibraryView, f: PageMenuFlags): MenuState {
	const folder = lib.currentFolder;
	const viewerIndex = lib.viewerIndex ?? -1;
	const viewerOpen = viewerIndex >= 0;
	return {
		...initialMenuState,
		viewerOpen,
		viewedIsPhoto: viewerOpen && viewerIndex < lib.ids.length && !flagVideo(lib.flags[viewerIndex]),
		hasViewerTarget: viewerTarget(lib) >= 0,
		infoPanelShown: viewerOpen && !!f.viewerInfoPanel,
		modalBusy: f.modalBusy,
		shuttingDown: f.shuttingDown,
		gridEmpty: lib.ids.length === 0,
		selectionCount: lib.selection.count,
		selectedPhotoCount: selectedPhotos(lib.selection.ids, lib).length,
		allSelectedStarred: lib.selection.allStarred(),
		resettableCount: lib.selection.resettable,
		hasCurrentFolder: folder >= 0,
		currentFolderCount: folder >= 0 ? (lib.groups[folder]?.count ?? 0) : 0,
		hasMenuFolder: f.menuFolderId !== undefined ? f.menuFolderId !== null : folder >= 0,
		multiSelect: lib.multiSelect,
		layoutMode: lib.layoutMode,
		cellSize: lib.cellSize,
		thumbnailLabel: lib.options.ui.thumbnail_label,
		mediaSort: lib.options.ui.media_sort,
		reverseSort: lib.options.ui.reverse_sort,
		updatePhase: f.updatePhase,
		canUndo: viewerOpen && !!f.canUndo,
		canRedo: viewerOpen && !!f.canRedo,
		gesture: viewerOpen && !!f.editGesture,
		editPanelShown: viewerOpen && !!f.editPanelShown,
		editTab: f.editTab ?? 'basic',
		busy: {
			...initialMenuState.busy,
			caption: f.captionBusy,
			sort: f.sortBusy,
			folderRefresh: f.folderRefreshBusy,
			reset: !!f.resetBusy,
			removeDialogIdle: f.removeDialogIdle ?? true,
			duplicateReviewWorking: f.duplicateReviewWorking ?? false,
			exporting: !!f.exporting
		},
		open: {
			...initialMenuState.open,
			options: f.optionsOpen,
			slideshow: !!f.slideshowOpen,
			duplicateReview: f.duplicateReviewOpen ?? false,
			setupWizard: !!f.setupWizardOpen,
			folderManager: !!f.folderManagerOpen,
			help: !!f.helpOpen,
			exportDialog: !!f.exportDialogOpen,
			print: !!f.printOpen,
			autoTags: f.autoTagsOpen ?? false
		}
	};
}
