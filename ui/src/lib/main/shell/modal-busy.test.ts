// The page counts as modal busy while any dialog, review, hosted view or running step
// owns it, each on its own; with none of them it is free.
import { describe, expect, it } from 'vitest';
import { modalBusy, pageModalBusy, type ModalBusyState } from './modal-busy';

const free: ModalBusyState = {
	shuttingDown: false,
	viewerClosing: false,
	duplicateReviewOpen: false,
	duplicateReviewWorking: false,
	exportDialogOpen: false,
	exporting: false,
	editGesture: false,
	optionsOpen: false,
	folderManagerOpen: false,
	helpOpen: false,
	setupWizardOpen: false,
	resetDialogOpen: false,
	resetting: false,
	removeDialogIdle: true,
	slideshowOpen: false,
	printOpen: false,
	autoTagsOpen: false,
	semanticOpen: false,
	semanticSearching: false,
	sortBusy: false
};

describe('modal busy', () => {
	it('is free with nothing open or running', () => {
		expect(modalBusy(free)).toBe(false);
	});

	it.each(Object.keys(free) as (keyof ModalBusyState)[])('holds while %s says so', (key) => {
		expect(modalBusy({ ...free, [key]: !free[key] })).toBe(true);
	});
});

describe('the page views behind it', () => {
	const idle = () => ({
		shuttingDown: false,
		viewer: { closing: false, link: { gesture: false } },
		review: false,
		reviewWorking: false,
		exportRun: { open: false, exporting: false },
		settings: { open: false },
		folderManager: { open: false },
		help: { open: false },
		wizard: { open: false },
		resetDialog: { open: false, running: false },
		removal: { phase: 'idle' },
		slideshow: { open: false },
		printHost: { open: false },
		autoTags: false,
		semantic: { open: false, searching: false },
		saves: { sortBusy: false }
	});

	it.each([
		['the visual-search dialog', (v: ReturnType<typeof idle>) => (v.semantic.open = true)],
		['a visual search', (v: ReturnType<typeof idle>) => (v.semantic.searching = true)],
		['the automatic tags view', (v: ReturnType<typeof idle>) => (v.autoTags = true)],
		['an edit gesture', (v: ReturnType<typeof idle>) => (v.viewer.link.gesture = true)],
		['the viewer while it closes', (v: ReturnType<typeof idle>) => (v.viewer.closing = true)],
		['a running export', (v: ReturnType<typeof idle>) => (v.exportRun.exporting = true)],
		['a reset that runs', (v: ReturnType<typeof idle>) => (v.resetDialog.running = true)],
		['the remove dialog', (v: ReturnType<typeof idle>) => (v.removal.phase = 'confirming')]
	])('counts %s', (_what, set) => {
		const v = idle();
		expect(pageModalBusy(v)).toBe(false);
		set(v);
		expect(pageModalBusy(v)).toBe(true);
	});
});
