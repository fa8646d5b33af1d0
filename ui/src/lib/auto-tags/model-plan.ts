// What preparing automatic tagging will do with this computer's settings, as the setup wizard and
// the Automatic tags view say it before the user starts: nothing when the model is prepared; copy
// it from the folder that was set; download it from the address that was set; or, with no source
// set, stop and say how to give one. The back end tells the source in its `config` reply.
import type { AutoTagModelSource } from '$lib/backend-types';
import type { Lookup } from '$lib/i18n/catalogue';
import { sizeText } from '$lib/i18n/format';
import type { Message } from '$lib/i18n/message';

export function modelPlan(source: AutoTagModelSource | null | undefined, ready: boolean): Message {
	if (ready) return { key: 'autoTags.plan.ready' };
	if (source?.source === 'folder' && source.folder) return { key: 'autoTags.plan.folder', params: { folder: source.folder } };
	// A download is only made with its size pinned.
	if (source?.source === 'download' && source.host && source.bytes) return { key: 'autoTags.plan.download', params: { host: source.host, size: sizeText(source.bytes) } };
	return { key: 'autoTags.plan.none' };
}

// The view's description and the wizard's hint begin with the plan.
export function withPlan(t: Lookup, key: string, plan: Message): string {
	return t(key, { plan: 'key' in plan ? t(plan.key, plan.params) : plan.text });
}
