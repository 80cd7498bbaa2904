import { FeatureStub } from "../layout/FeatureStub";

// The search box, its hits, and Ask with its answer.
export function SearchBox() {
  return <FeatureStub feature="search" />;
}
