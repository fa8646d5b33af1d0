// The main page's six menus as data, recomputed from the state they depend on. The
// menu bar draws them and reports the chosen item; the main page carries it out.
import type { Lookup } from '$lib/i18n/catalogue';
import type { MenuDefinition, MenuItemDefinition } from '$lib/menubar/menu-model';
import type { MediaSort, ThumbnailLabel } from '$lib/options';

export interface MenuState {
	viewerOpen: boolean;
	viewedIsPhoto: boolean;
	modalBusy: boolean;
	gesture: boolean;
	shuttingDown: boolean;
	gridEmpty: boolean;
	selectionCount: number;
	selectedPhotoCount: number;
	allSelectedStarred: boolean;
	resettableCount: number;
	hasCurrentFolder: boolean;
	currentFolderCount: number;
	hasMenuFolder: boolean;
	hasViewerTarget: boolean;
	multiSelect: boolean;
	canUndo: boolean;
	canRedo: boolean;
	layoutMode: 'grid' | 'justified';
	cellSize: number;
	thumbnailLabel: ThumbnailLabel;
	mediaSort: MediaSort;
	reverseSort: boolean;
	editPanelShown: boolean;
	editTab: 'basic' | 'tuning' | 'effects';
	infoPanelShown: boolean;
	updatePhase: string;
	busy: {
		caption: boolean;
		sort: boolean;
		folderRefresh: boolean;
		reset: boolean;
		removeDialogIdle: boolean;
		exporting: boolean;
		duplicateReviewWorking: boolean;
	};
	open: {
		exportDialog: boolean;
		setupWizard: boolean;
		duplicateReview: boolean;
		options: boolean;
		folderManager: boolean;
		help: boolean;
		slideshow: boolean;
		print: boolean;
		autoTags: boolean;
	};
}

export const initialMenuState: MenuState = {
	viewerOpen: false,
	viewedIsPhoto: false,
	modalBusy: false,
	gesture: false,
	shuttingDown: false,
	gridEmpty: true,
	selectionCount: 0,
	selectedPhotoCount: 0,
	allSelectedStarred: false,
	resettableCount: 0,
	hasCurrentFolder: false,
	currentFolderCount: 0,
	hasMenuFolder: false,
	hasViewerTarget: false,
	multiSelect: false,
	canUndo: false,
	canRedo: false,
	layoutMode: 'grid',
	cellSize: 160,
	thumbnailLabel: 'none',
	mediaSort: 'taken_at',
	reverseSort: false,
	editPanelShown: false,
	editTab: 'basic',
	infoPanelShown: false,
	updatePhase: 'idle',
	busy: { caption: false, sort: false, folderRefresh: false, reset: false, removeDialogIdle: true, exporting: false, duplicateReviewWorking: false },
	open: { exportDialog: false, setupWizard: false, duplicateReview: false, options: false, folderManager: false, help: false, slideshow: false, print: false, autoTags: false }
};

const separator = (id: string): MenuItemDefinition => ({ id, label: '', kind: 'separator' });

export function buildMenus(s: MenuState, t: Lookup): MenuDefinition[] {
	const v = s.viewerOpen;
	const noPrintable = v ? !s.viewedIsPhoto : s.selectedPhotoCount === 0;
	const emptySelection = s.selectionCount === 0;
	const saveBusy = s.busy.caption || s.busy.sort;
	const reviewWorking = s.busy.duplicateReviewWorking;
	const noFolder = !s.hasCurrentFolder;
	const photoTools = !v || !s.viewedIsPhoto;

	const file: MenuDefinition = {
		id: 'file',
		label: t('page.menuFile'),
		accessKey: 'F',
		items: [
			{ id: 'folder-add', label: t('page.addFolder'), disabled: reviewWorking },
			{ id: 'setup-wizard', label: t('page.openSetup'), disabled: s.open.exportDialog || s.gesture || s.open.setupWizard || saveBusy || reviewWorking },
			{ id: 'export', label: t('page.exportSelected'), disabled: emptySelection || s.busy.exporting },
			{ id: 'print', label: t('page.printSelected'), disabled: noPrintable || s.open.exportDialog || s.gesture },
			separator('separator-exit'),
			{ id: 'exit-app', label: t('page.exitApp') }
		]
	};

	const grid = v || s.gridEmpty;
	const edit: MenuDefinition = {
		id: 'edit',
		label: t('page.menuEdit'),
		accessKey: 'E',
		items: [
			{ id: 'multi-select-mode', label: t('page.multiSelectMode'), shortcut: 'Ctrl+M', checked: s.multiSelect, disabled: grid },
			{ id: 'select-all', label: t('page.selectAll'), shortcut: 'Ctrl+A', disabled: grid },
			{
				id: 'select-current-folder',
				label: noFolder ? t('page.selectFirstFolder') : t('page.selectFolder'),
				disabled: v || noFolder || s.currentFolderCount === 0
			},
			{
				id: 'escape',
				label: v ? t('page.backToLibrary') : t('page.clearSelection'),
				shortcut: v ? 'Esc' : 'Ctrl+D',
				disabled: v ? s.gesture : emptySelection
			},
			{ id: 'invert-selection', label: t('page.invertSelection'), shortcut: 'Ctrl+I', disabled: grid },
			{ id: 'select-starred', label: t('page.selectStarred'), disabled: grid },
			separator('separator-remove'),
			{ id: 'remove-from-library', label: t('page.contextRemoveFromLibrary'), shortcut: 'Del', disabled: emptySelection || !s.busy.removeDialogIdle || s.gesture },
			{ id: 'trash-original', label: t('page.contextTrashOriginal'), shortcut: 'Shift+Del', disabled: emptySelection || !s.busy.removeDialogIdle || s.gesture },
			separator('separator-edit'),
			{ id: 'undo', label: t('page.undo'), shortcut: 'Ctrl+Z', disabled: !v || !s.canUndo || s.gesture },
			{ id: 'redo', label: t('page.redo'), shortcut: 'Ctrl+Y', disabled: !v || !s.canRedo || s.gesture },
			separator('separator-options'),
			{
				id: 'options',
				label: t('page.options'),
				disabled: s.open.exportDialog || s.open.folderManager || s.open.help || s.open.options || s.gesture || saveBusy || reviewWorking
			}
		]
	};

	const sortBusy = s.busy.sort || v || s.modalBusy;
	const captionBusy = s.busy.caption || s.modalBusy;
	const sortItem = (id: string, key: string, sort: MediaSort): MenuItemDefinition => ({ id, label: t(key), checked: s.mediaSort === sort, disabled: sortBusy });
	const labelItem = (id: string, key: string, label: ThumbnailLabel): MenuItemDefinition => ({ id, label: t(key), checked: s.thumbnailLabel === label, disabled: captionBusy });
	const view: MenuDefinition = {
		id: 'view',
		label: t('page.menuView'),
		accessKey: 'V',
		items: [
			{ id: 'slideshow', label: t('page.startSlideshow'), disabled: s.gridEmpty || s.open.exportDialog || s.gesture },
			{ id: 'view-library', label: t('page.libraryView'), checked: !v, disabled: !v || s.modalBusy },
			{ id: 'view-editor', label: t('page.editView'), checked: v, disabled: v || !s.hasViewerTarget || s.modalBusy },
			separator('separator-views'),
			{ id: 'layout-grid', label: t('page.gridLayout'), checked: s.layoutMode === 'grid', disabled: v },
			{ id: 'layout-justified', label: t('page.justifiedLayout'), checked: s.layoutMode === 'justified', disabled: v },
			{ id: 'size-small-fixed', label: t('page.smallThumbnailsFixed'), checked: s.layoutMode === 'grid' && s.cellSize === 64, disabled: v || s.modalBusy },
			{ id: 'size-standard-fixed', label: t('page.standardThumbnailsFixed'), checked: s.layoutMode === 'grid' && s.cellSize === 160, disabled: v || s.modalBusy },
			{ id: 'size-smaller', label: t('page.smallerThumbnails'), disabled: s.layoutMode !== 'grid' || v || s.cellSize <= 64 },
			{ id: 'size-larger', label: t('page.largerThumbnails'), disabled: s.layoutMode !== 'grid' || v || s.cellSize >= 320 },
			separator('separator-thumbnail-label'),
			labelItem('thumbnail-label-none', 'page.thumbnailLabelNone', 'none'),
			labelItem('thumbnail-label-filename', 'page.thumbnailLabelFilename', 'filename'),
			labelItem('thumbnail-label-resolution', 'page.thumbnailLabelResolution', 'resolution'),
			labelItem('thumbnail-label-tags', 'page.thumbnailLabelTags', 'tags'),
			separator('separator-sort'),
			sortItem('media-sort-date', 'page.mediaSortDate', 'taken_at'),
			sortItem('media-sort-added', 'page.mediaSortAdded', 'added'),
			sortItem('media-sort-filename', 'page.mediaSortFilename', 'filename'),
			sortItem('media-sort-size', 'page.mediaSortSize', 'size'),
			sortItem('media-sort-rating', 'page.mediaSortRating', 'rating'),
			{ id: 'media-sort-reverse', label: t('page.mediaSortReverse'), checked: s.reverseSort, disabled: sortBusy },
			separator('separator-view'),
			{ id: 'viewer-tools', label: t('page.editPanel'), checked: s.editPanelShown, disabled: photoTools },
			{ id: 'edit-basic', label: t('page.basicTab'), checked: s.editTab === 'basic', disabled: photoTools },
			{ id: 'edit-tuning', label: t('page.tuningTab'), checked: s.editTab === 'tuning', disabled: photoTools },
			{ id: 'edit-effects', label: t('page.effectsTab'), checked: s.editTab === 'effects', disabled: photoTools },
			{ id: 'viewer-info', label: t('page.photoInfo'), checked: s.infoPanelShown, disabled: !v }
		]
	};

	const folder: MenuDefinition = {
		id: 'folder',
		label: t('page.menuFolder'),
		accessKey: 'O',
		items: [
			{
				id: 'folder-slideshow',
				label: noFolder ? t('page.firstFolderSlideshow') : t('page.folderSlideshow'),
				disabled: v || noFolder || s.currentFolderCount === 0 || s.open.exportDialog || s.gesture || s.open.slideshow
			},
			{ id: 'refresh-folder-thumbnails', label: t('page.refreshFolderThumbnails'), disabled: !s.hasMenuFolder || s.busy.folderRefresh || s.shuttingDown },
			{ id: 'open-saved-folder', label: t('page.openSavedFolder'), disabled: !s.hasMenuFolder || s.modalBusy },
			{ id: 'folder-manage', label: t('page.manageFolders'), disabled: reviewWorking }
		]
	};

	const otherViewOpen = s.open.slideshow || s.open.print || s.open.autoTags;
	const rotateDisabled = v ? s.gridEmpty : emptySelection;
	const image: MenuDefinition = {
		id: 'image',
		label: t('page.menuImage'),
		accessKey: 'P',
		items: [
			{
				id: 'auto-tags',
				label: t('page.autoTags'),
				disabled:
					noPrintable || s.open.exportDialog || s.gesture || s.open.duplicateReview || s.open.options || s.open.folderManager || s.open.help ||
					otherViewOpen
			},
			{
				id: 'duplicate-review',
				label: t('duplicateReview.menu'),
				disabled:
					s.open.duplicateReview || reviewWorking || v || s.open.exportDialog || s.open.options || s.open.folderManager || s.open.help ||
					s.open.setupWizard || s.gesture || otherViewOpen
			},
			{ id: 'rotate-right', label: v ? t('page.rotateRightCurrent') : t('page.rotateRightSelection'), shortcut: 'Ctrl+R', disabled: rotateDisabled },
			{ id: 'rotate-left', label: v ? t('page.rotateLeftCurrent') : t('page.rotateLeftSelection'), shortcut: 'Ctrl+Shift+R', disabled: rotateDisabled },
			{ id: 'reset-edits', label: t('page.resetEdits'), disabled: v || s.resettableCount === 0 || s.busy.reset || s.open.exportDialog || s.gesture },
			{ id: 'star', label: t('page.toggleStars'), checked: !emptySelection && s.allSelectedStarred, disabled: emptySelection }
		]
	};

	const help: MenuDefinition = {
		id: 'help',
		label: t('page.menuHelp'),
		accessKey: 'H',
		items: [
			{ id: 'check-updates', label: t('page.update.check'), disabled: s.shuttingDown || s.updatePhase === 'checking' || s.updatePhase === 'downloading' },
			separator('separator-update'),
			{ id: 'shortcuts', label: t('page.shortcuts') },
			{ id: 'about', label: t('page.about') }
		]
	};

	return [file, edit, view, folder, image, help];
}

// The items whose action the page carries out today. The others (viewer, dialogs,
// slideshow, print, export, review views, library actions, help) stay disabled until
// they are built, so that no item can be chosen that does nothing.
export const BUILT_MENU_ACTIONS = [
	'folder-add',
	'exit-app',
	'multi-select-mode',
	'select-all',
	'select-current-folder',
	'escape',
	'invert-selection',
	'select-starred',
	'options',
	'layout-grid',
	'layout-justified',
	'size-small-fixed',
	'size-standard-fixed',
	'size-smaller',
	'size-larger',
	'thumbnail-label-none',
	'thumbnail-label-filename',
	'thumbnail-label-resolution',
	'thumbnail-label-tags',
	'media-sort-date',
	'media-sort-added',
	'media-sort-filename',
	'media-sort-size',
	'media-sort-rating',
	'media-sort-reverse',
	'refresh-folder-thumbnails',
	'open-saved-folder',
	'setup-wizard',
	'folder-manage',
	'check-updates',
	'shortcuts',
	'about',
	'remove-from-library',
	'trash-original',
	'duplicate-review',
	'auto-tags',
	// the viewer, the slideshow and the library actions
	'slideshow',
	'folder-slideshow',
	'view-library',
	'view-editor',
	'viewer-info',
	'rotate-right',
	'rotate-left',
	'reset-edits',
	'star',
	// the edit panel, export and print
	'undo',
	'redo',
	'viewer-tools',
	'edit-basic',
	'edit-tuning',
	'edit-effects',
	'export',
	'print'
] as const;
export type BuiltMenuAction = (typeof BUILT_MENU_ACTIONS)[number];

export function isBuiltMenuAction(id: string): id is BuiltMenuAction {
	return (BUILT_MENU_ACTIONS as readonly string[]).includes(id);
}

// The menus with every item that is not built yet disabled; separators stay as they are.
export function onlyBuilt(menus: readonly MenuDefinition[]): MenuDefinition[] {
	return menus.map((m) => ({
		...m,
		items: m.items.map((item) => (item.kind === 'separator' || isBuiltMenuAction(item.id) ? item : { ...item, disabled: true }))
	}));
}
