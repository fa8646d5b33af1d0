// The page's "modal busy" state: while it holds, the menus and toolbars offer no view
// changes, because a dialog, a review, a hosted view or a running step owns the page.
export interface ModalBusyState {
	shuttingDown: boolean;
	viewerClosing: boolean;
	duplicateReviewOpen: boolean;
	duplicateReviewWorking: boolean;
	exportDialogOpen: boolean;
	exporting: boolean;
	editGesture: boolean;
	optionsOpen: boolean;
	folderManagerOpen: boolean;
	helpOpen: boolean;
	setupWizardOpen: boolean;
	resetDialogOpen: boolean;
	resetting: boolean;
	removeDialogIdle: boolean;
	slideshowOpen: boolean;
	printOpen: boolean;
	autoTagsOpen: boolean;
	semanticOpen: boolean;
	semanticSearching: boolean;
	sortBusy: boolean;
}

export function modalBusy(s: ModalBusyState): boolean {
	return (
		s.shuttingDown ||
		s.viewerClosing ||
		s.duplicateReviewOpen ||
		s.duplicateReviewWorking ||
		s.exportDialogOpen ||
		s.exporting ||
		s.editGesture ||
		s.optionsOpen ||
		s.folderManagerOpen ||
		s.helpOpen ||
		s.setupWizardOpen ||
		s.resetDialogOpen ||
		s.resetting ||
		!s.removeDialogIdle ||
		s.slideshowOpen ||
		s.printOpen ||
		s.autoTagsOpen ||
		s.semanticOpen ||
		s.semanticSearching ||
		s.sortBusy
	);
}

// The page's views and steps, read where they keep their flags.
export interface PageViews {
	shuttingDown: boolean;
	viewer: { closing: boolean; link: { gesture: boolean } };
	review: boolean;
	reviewWorking: boolean;
	exportRun: { open: boolean; exporting: boolean };
	settings: { open: boolean };
	folderManager: { open: boolean };
	help: { open: boolean };
	wizard: { open: boolean };
	resetDialog: { open: boolean; running: boolean };
	removal: { phase: string };
	slideshow: { open: boolean };
	printHost: { open: boolean };
	autoTags: boolean;
	semantic: { open: boolean; searching: boolean };
	saves: { sortBusy: boolean };
}

export function pageModalBusy(v: PageViews): boolean {
	return modalBusy({
		shuttingDown: v.shuttingDown,
		viewerClosing: v.viewer.closing,
		duplicateReviewOpen: v.review,
		duplicateReviewWorking: v.reviewWorking,
		exportDialogOpen: v.exportRun.open,
		exporting: v.exportRun.exporting,
		editGesture: v.viewer.link.gesture,
		optionsOpen: v.settings.open,
		folderManagerOpen: v.folderManager.open,
		helpOpen: v.help.open,
		setupWizardOpen: v.wizard.open,
		resetDialogOpen: v.resetDialog.open,
		resetting: v.resetDialog.running,
		removeDialogIdle: v.removal.phase === 'idle',
		slideshowOpen: v.slideshow.open,
		printOpen: v.printHost.open,
		autoTagsOpen: v.autoTags,
		semanticOpen: v.semantic.open,
		semanticSearching: v.semantic.searching,
		sortBusy: v.saves.sortBusy
	});
}
