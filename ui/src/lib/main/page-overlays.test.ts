// What holds the page, and the answers its rules give: each view or step on its own, none,
// and every pair, against the page's rules written out one by one.
import { describe, expect, it } from 'vitest';
import { holds, OVERLAY_RULES, pageOverlays, type OverlayRule, type PageHolder, type PageViews } from './page-overlays';

const RULES = Object.keys(OVERLAY_RULES) as OverlayRule[];

// The page's views with exactly the given holders on.
function views(on: ReadonlySet<PageHolder>): PageViews {
	return {
		shuttingDown: on.has('shutdown'),
		viewer: { open: on.has('viewer'), closing: on.has('viewerClosing'), link: { gesture: on.has('editGesture') } },
		itemMenu: { record: on.has('itemMenu') ? { x: 0, y: 0 } : null },
		review: on.has('duplicateReview'),
		reviewWorking: on.has('reviewWorking'),
		exportRun: { open: on.has('export'), exporting: on.has('exporting') },
		settings: { open: on.has('options') },
		folderManager: { open: on.has('folderManager') },
		help: { open: on.has('help') },
		wizard: { open: on.has('setupWizard') },
		resetDialog: { open: on.has('reset'), running: on.has('resetting') },
		removal: { open: on.has('remove') },
		slideshow: { open: on.has('slideshow') },
		printHost: { open: on.has('print') },
		autoTags: on.has('autoTags'),
		semantic: { open: on.has('semantic'), searching: on.has('semanticSearching') },
		saves: { sortBusy: on.has('sortBusy'), captionBusy: on.has('captionBusy') }
	};
}

const HOLDERS: PageHolder[] = [
	'shutdown',
	'viewer',
	'itemMenu',
	'options',
	'folderManager',
	'setupWizard',
	'help',
	'remove',
	'reset',
	'export',
	'print',
	'slideshow',
	'duplicateReview',
	'autoTags',
	'semantic',
	'viewerClosing',
	'editGesture',
	'reviewWorking',
	'exporting',
	'resetting',
	'semanticSearching',
	'sortBusy',
	'captionBusy'
];

// Each rule as the page states it over its views' own flags.
function statedRules(v: PageViews): Record<OverlayRule, boolean> {
	const dialogOpen = v.settings.open || v.folderManager.open || v.wizard.open || v.help.open;
	const modalBusy =
		v.shuttingDown ||
		v.viewer.closing ||
		v.review ||
		v.reviewWorking ||
		v.exportRun.open ||
		v.exportRun.exporting ||
		v.viewer.link.gesture ||
		v.settings.open ||
		v.folderManager.open ||
		v.help.open ||
		v.wizard.open ||
		v.resetDialog.open ||
		v.resetDialog.running ||
		v.removal.open ||
		v.slideshow.open ||
		v.printHost.open ||
		v.autoTags ||
		v.semantic.open ||
		v.semantic.searching ||
		v.saves.sortBusy;
	return {
		dialogOpen,
		modalBusy,
		keysBlocked:
			v.shuttingDown ||
			dialogOpen ||
			v.removal.open ||
			v.review ||
			v.itemMenu.record !== null ||
			v.viewer.open ||
			v.slideshow.open ||
			v.resetDialog.open ||
			v.exportRun.open ||
			v.printHost.open,
		sortDisabled: v.saves.sortBusy || v.viewer.open || modalBusy,
		semanticDisabled: v.semantic.open || v.autoTags || dialogOpen || v.viewer.open,
		menuBarDisabled: v.shuttingDown || v.reviewWorking,
		setupWizardBlocked: v.saves.captionBusy || v.saves.sortBusy || v.wizard.open || v.review || v.reviewWorking,
		slideshowBlocked: dialogOpen || v.removal.open || v.resetDialog.open || v.review,
		autoTagsBlocked:
			v.autoTags || v.review || v.settings.open || v.removal.open || v.semantic.open || v.folderManager.open || v.wizard.open || v.help.open,
		removeBlocked: v.shuttingDown || v.exportRun.exporting || v.reviewWorking || v.resetDialog.running,
		duplicateReviewBlocked: v.review || v.reviewWorking
	};
}

function answers(on: PageHolder[]): OverlayRule[] {
	const overlays = pageOverlays(views(new Set(on)));
	return RULES.filter((rule) => holds(overlays, rule));
}

const BUSY = ['modalBusy', 'sortDisabled'];
const DIALOG = ['dialogOpen', 'modalBusy', 'keysBlocked', 'sortDisabled', 'semanticDisabled', 'slideshowBlocked', 'autoTagsBlocked'];

// States in, the rules that hold out (every other rule does not).
const TABLE: [PageHolder[], string[]][] = [
	[[], []],
	[['shutdown'], ['modalBusy', 'keysBlocked', 'sortDisabled', 'menuBarDisabled', 'removeBlocked']],
	[['viewer'], ['keysBlocked', 'sortDisabled', 'semanticDisabled']],
	[['itemMenu'], ['keysBlocked']],
	[['options'], DIALOG],
	[['folderManager'], DIALOG],
	[['setupWizard'], [...DIALOG, 'setupWizardBlocked']],
	[['help'], DIALOG],
	[['remove'], ['modalBusy', 'keysBlocked', 'sortDisabled', 'slideshowBlocked', 'autoTagsBlocked']],
	[['reset'], ['modalBusy', 'keysBlocked', 'sortDisabled', 'slideshowBlocked']],
	[['export'], ['modalBusy', 'keysBlocked', 'sortDisabled']],
	[['print'], ['modalBusy', 'keysBlocked', 'sortDisabled']],
	[['slideshow'], ['modalBusy', 'keysBlocked', 'sortDisabled']],
	[['duplicateReview'], ['modalBusy', 'keysBlocked', 'sortDisabled', 'setupWizardBlocked', 'slideshowBlocked', 'autoTagsBlocked', 'duplicateReviewBlocked']],
	[['autoTags'], ['modalBusy', 'sortDisabled', 'semanticDisabled', 'autoTagsBlocked']],
	[['semantic'], ['modalBusy', 'sortDisabled', 'semanticDisabled', 'autoTagsBlocked']],
	[['viewerClosing'], BUSY],
	[['editGesture'], BUSY],
	[['reviewWorking'], ['modalBusy', 'sortDisabled', 'menuBarDisabled', 'setupWizardBlocked', 'removeBlocked', 'duplicateReviewBlocked']],
	[['exporting'], [...BUSY, 'removeBlocked']],
	[['resetting'], [...BUSY, 'removeBlocked']],
	[['semanticSearching'], BUSY],
	[['sortBusy'], [...BUSY, 'setupWizardBlocked']],
	[['captionBusy'], ['setupWizardBlocked']],
	[['viewer', 'export', 'exporting'], ['modalBusy', 'keysBlocked', 'sortDisabled', 'semanticDisabled', 'removeBlocked']],
	[['viewer', 'help'], DIALOG],
	[['viewer', 'itemMenu', 'editGesture'], ['modalBusy', 'keysBlocked', 'sortDisabled', 'semanticDisabled']]
];

describe('page overlays', () => {
	it('names every holder once', () => {
		expect(new Set(HOLDERS).size).toBe(HOLDERS.length);
		for (const holder of HOLDERS) expect(pageOverlays(views(new Set([holder])))).toEqual(new Set([holder]));
	});

	it.each(TABLE)('with %j open the rules %j hold', (on, held) => {
		expect(answers(on)).toEqual(RULES.filter((rule) => held.includes(rule)));
	});

	it('answers as the rules are stated, for every holder alone and every pair', () => {
		const sets: PageHolder[][] = [[]];
		for (const a of HOLDERS) {
			sets.push([a]);
			for (const b of HOLDERS) if (a < b) sets.push([a, b]);
		}
		for (const on of sets) {
			const v = views(new Set(on));
			const stated = statedRules(v);
			const overlays = pageOverlays(v);
			for (const rule of RULES) expect([on, rule, holds(overlays, rule)]).toEqual([on, rule, stated[rule]]);
		}
	});
});
