import { FeatureStub } from "../layout/FeatureStub";

// The notes rail's second view: the workspace's CRM records and the notes linked to them.
export default function EntityBrowser() {
  return <FeatureStub feature="entities" />;
}
