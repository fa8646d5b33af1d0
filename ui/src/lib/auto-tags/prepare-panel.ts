// What the model preparation panel shows for an auto-tag status: the stage's text, whether the
// preparation has finished, the detail line, and the amount done (bytes as sizes, other units as
// counts) with its percentage when the total is known.
import type { AutoTagStatus } from '$lib/backend-types';
import type { Locale, Lookup } from '$lib/i18n/catalogue';
import { formatCount, sizeText } from '$lib/i18n/format';

export type PrepareView = Pick<AutoTagStatus, 'preparing' | 'prepare_stage' | 'prepare_done' | 'prepare_total' | 'prepare_unit' | 'message'>;

const STAGE_KEYS: Record<string, string> = {
	python_venv: 'autoTags.prepareStage.pythonVenv',
	pip_upgrade: 'autoTags.prepareStage.pipUpgrade',
	dependencies: 'autoTags.prepareStage.dependencies',
	model_files: 'autoTags.prepareStage.modelFiles',
	model_download: 'autoTags.prepareStage.modelDownload',
	model_reconstruct: 'autoTags.prepareStage.modelReconstruct',
	smoke_test: 'autoTags.prepareStage.smokeTest',
	complete: 'autoTags.prepareResult.complete',
	failed: 'autoTags.prepareResult.failed',
	cancelled: 'autoTags.prepareResult.cancelled'
};

export const TERMINAL_STAGES: readonly string[] = ['complete', 'failed', 'cancelled'];

export function stageKey(stage: string | null | undefined): string {
	return (stage && STAGE_KEYS[stage]) || 'autoTags.prepareStage.working';
}

export function isFinished(stage: string | null | undefined): boolean {
	return !!stage && TERMINAL_STAGES.includes(stage);
}

export function detailText(s: PrepareView, t: Lookup): string {
	if (s.prepare_stage === 'complete') return t('autoTags.prepareResult.completeDetail');
	if (s.prepare_stage === 'cancelled') return t('autoTags.prepareResult.cancelledDetail');
	return s.message ?? '';
}

function totalKnown(s: PrepareView): s is PrepareView & { prepare_total: number } {
	return s.prepare_total !== null && s.prepare_total !== undefined && s.prepare_total > 0;
}

// The whole percent of the total done, 0 to 100; none while the total is unknown.
export function preparePercent(s: PrepareView): number | null {
	if (!totalKnown(s)) return null;
	const pct = Math.floor(((s.prepare_done ?? 0) * 100) / s.prepare_total);
	return Math.min(100, Math.max(0, pct));
}

// "41% · 630.4 MB / 1.5 GB", "12 files", or empty when there is nothing to tell.
export function amountText(s: PrepareView, locale: Locale, t: Lookup): string {
	const done = s.prepare_done ?? 0;
	const pct = preparePercent(s);
	if (s.prepare_unit === 'bytes') {
		if (pct !== null) return `${pct}% · ${sizeText(done)} / ${sizeText(s.prepare_total as number)}`;
		return done > 0 ? sizeText(done) : '';
	}
	const label = s.prepare_unit === 'files' ? t('autoTags.prepareFiles') : '';
	if (pct !== null) return `${pct}% · ${formatCount(done, locale)} / ${formatCount(s.prepare_total as number, locale)} ${label}`.trim();
	return done > 0 ? `${formatCount(done, locale)} ${label}`.trim() : '';
}
