// What holds the main page at a moment: the views and dialogs open over the library, and the
// steps that run in them, as one set. Every rule of the page that asks "is something open"
// (modal busy, the window's keys, whether a view may open) reads this set through the table
// below, so the rules cannot drift apart from what is open.

export type PageView =
	| 'shutdown'
	| 'viewer'
	| 'itemMenu'
	| 'options'
	| 'folderManager'
	| 'setupWizard'
	| 'help'
	| 'remove'
	| 'reset'
	| 'export'
	| 'print'
	| 'slideshow'
	| 'duplicateReview'
	| 'autoTags'
	| 'semantic';

export type PageStep = 'viewerClosing' | 'editGesture' | 'reviewWorking' | 'exporting' | 'resetting' | 'semanticSearching' | 'sortBusy' | 'captionBusy';

export type PageHolder = PageView | PageStep;

export type PageOverlays = ReadonlySet<PageHolder>;

// The dialogs that give the focus back to their opener.
const SETTINGS_DIALOGS: readonly PageHolder[] = ['options', 'folderManager', 'setupWizard', 'help'];

const MODAL_BUSY: readonly PageHolder[] = [
	'shutdown',
	'viewerClosing',
	'duplicateReview',
	'reviewWorking',
	'export',
	'exporting',
	'editGesture',
	...SETTINGS_DIALOGS,
	'reset',
	'resetting',
	'remove',
	'slideshow',
	'print',
	'autoTags',
	'semantic',
	'semanticSearching',
	'sortBusy'
];

// Which holders each rule counts: any one of them makes it hold.
export const OVERLAY_RULES = {
	dialogOpen: SETTINGS_DIALOGS,
	// The menus and toolbars offer no view changes.
	modalBusy: MODAL_BUSY,
	// The library leaves the window's keys alone (an open menu of the menu bar too, which the
	// key handler sees for itself).
	keysBlocked: ['shutdown', ...SETTINGS_DIALOGS, 'remove', 'duplicateReview', 'itemMenu', 'viewer', 'slideshow', 'reset', 'export', 'print'],
	sortDisabled: [...MODAL_BUSY, 'viewer'],
	semanticDisabled: ['semantic', 'autoTags', ...SETTINGS_DIALOGS, 'viewer'],
	menuBarDisabled: ['shutdown', 'reviewWorking'],
	setupWizardBlocked: ['captionBusy', 'sortBusy', 'setupWizard', 'duplicateReview', 'reviewWorking'],
	slideshowBlocked: [...SETTINGS_DIALOGS, 'remove', 'reset', 'duplicateReview'],
	autoTagsBlocked: ['autoTags', 'duplicateReview', 'options', 'remove', 'semantic', 'folderManager', 'setupWizard', 'help'],
	// Besides a command this build lacks.
	removeBlocked: ['shutdown', 'exporting', 'reviewWorking', 'resetting'],
	duplicateReviewBlocked: ['duplicateReview', 'reviewWorking']
} as const satisfies Record<string, readonly PageHolder[]>;

export type OverlayRule = keyof typeof OVERLAY_RULES;

export function holds(overlays: PageOverlays, rule: OverlayRule): boolean {
	return OVERLAY_RULES[rule].some((holder) => overlays.has(holder));
}

// The page's views and steps, read where they keep their flags.
export interface PageViews {
	shuttingDown: boolean;
	viewer: { open: boolean; closing: boolean; link: { gesture: boolean } };
	itemMenu: { record: unknown };
	review: boolean;
	reviewWorking: boolean;
	exportRun: { open: boolean; exporting: boolean };
	settings: { open: boolean };
	folderManager: { open: boolean };
	help: { open: boolean };
	wizard: { open: boolean };
	resetDialog: { open: boolean; running: boolean };
	removal: { open: boolean };
	slideshow: { open: boolean };
	printHost: { open: boolean };
	autoTags: boolean;
	semantic: { open: boolean; searching: boolean };
	saves: { sortBusy: boolean; captionBusy: boolean };
}

export function pageOverlays(v: PageViews): PageOverlays {
	const flags: [PageHolder, boolean][] = [
		['shutdown', v.shuttingDown],
		['viewer', v.viewer.open],
		['viewerClosing', v.viewer.closing],
		['editGesture', v.viewer.link.gesture],
		['itemMenu', v.itemMenu.record !== null],
		['options', v.settings.open],
		['folderManager', v.folderManager.open],
		['setupWizard', v.wizard.open],
		['help', v.help.open],
		['remove', v.removal.open],
		['reset', v.resetDialog.open],
		['resetting', v.resetDialog.running],
		['export', v.exportRun.open],
		['exporting', v.exportRun.exporting],
		['print', v.printHost.open],
		['slideshow', v.slideshow.open],
		['duplicateReview', v.review],
		['reviewWorking', v.reviewWorking],
		['autoTags', v.autoTags],
		['semantic', v.semantic.open],
		['semanticSearching', v.semantic.searching],
		['sortBusy', v.saves.sortBusy],
		['captionBusy', v.saves.captionBusy]
	];
	return new Set(flags.filter(([, on]) => on).map(([holder]) => holder));
}
