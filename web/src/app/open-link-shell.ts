// Loaded on the first external link only, so pages that never open one do
// not carry it.
import { openLink } from "@/core/transport";

export default openLink;
